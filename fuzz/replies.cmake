# The component's handling of a slave's replies to the six reads and the limit write,
# over a pseudo-terminal (RTU) and loopback TCP.
add_fuzz_target(replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_replies.cpp LIBS modbussrv krv_wire util Threads::Threads)
