# The line's discipline on a line in memory: late, damaged and stray replies at any
# timing, with no real time passing. Only the product's code is instrumented for
# coverage: the harness and the line in memory are not what is explored, and leaving
# them out keeps the target above 100,000 executions a second.
set(line_harness ${CMAKE_CURRENT_LIST_DIR}/fuzz_line.cpp ${CMAKE_SOURCE_DIR}/tests/support/MemoryLink.cpp
                 ${CMAKE_SOURCE_DIR}/tests/support/SlaveScript.cpp)
add_fuzz_target(line SOURCES ${line_harness} LIBS modbussrv_internals)
set_source_files_properties(${line_harness} PROPERTIES COMPILE_OPTIONS "-fno-sanitize=fuzzer-no-link")
target_include_directories(fuzz_line PRIVATE ${CMAKE_SOURCE_DIR}/tests)
