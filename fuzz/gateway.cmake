# The gateway's framing of a Modbus TCP client's bytes, alone and through a real
# gateway on a loopback port.
add_fuzz_target(gateway SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_gateway.cpp LIBS modbussrv_internals krv_wire Threads::Threads)
