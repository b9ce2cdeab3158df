# The line's discipline on a line in memory: late, damaged and stray replies at any
# timing, with no real time passing.
add_fuzz_target(line SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_line.cpp ${CMAKE_SOURCE_DIR}/tests/support/MemoryLink.cpp
                ${CMAKE_SOURCE_DIR}/tests/support/SlaveScript.cpp
                LIBS modbussrv)
target_include_directories(fuzz_line PRIVATE ${CMAKE_SOURCE_DIR}/tests)
