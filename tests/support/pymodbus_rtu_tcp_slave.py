"""An RTU slave over a TCP listener, built on pymodbus: a peer of our own code's.

Usage: pymodbus_rtu_tcp_slave.py HOST PORT UNIT   (PORT 0: one the system picks)

Unit UNIT answers RTU frames (pymodbus's RTU framer) on a TCP server at HOST:PORT, as a
slave behind a serial device server does; other units get no answer. Its tables, address
A counted from 0:
  holding registers  10000 + A        input registers  20000 + A
  coils              A % 3 == 0       discrete inputs  A % 2 == 1
(A < 1000). Once it listens it prints "listening PORT"; each register written prints
"written A V", so a test sees what reached the slave.
"""
import asyncio
import sys

from pymodbus.datastore import (
    ModbusSequentialDataBlock,
    ModbusServerContext,
    ModbusSlaveContext,
)
from pymodbus.server.async_io import ModbusTcpServer
from pymodbus.transaction import ModbusRtuFramer

SIZE = 1000


class ReportedBlock(ModbusSequentialDataBlock):
    def setValues(self, address, values):  # pylint: disable=invalid-name
        super().setValues(address, values)
        for offset, value in enumerate(values):
            print(f"written {address + offset} {value}", flush=True)


async def main(host, port, unit):
    slave = ModbusSlaveContext(
        hr=ReportedBlock(0, [10000 + a for a in range(SIZE)]),
        ir=ModbusSequentialDataBlock(0, [20000 + a for a in range(SIZE)]),
        co=ModbusSequentialDataBlock(0, [a % 3 == 0 for a in range(SIZE)]),
        di=ModbusSequentialDataBlock(0, [a % 2 == 1 for a in range(SIZE)]),
        zero_mode=True,
    )
    context = ModbusServerContext(slaves={unit: slave}, single=False)
    server = ModbusTcpServer(
        context,
        framer=ModbusRtuFramer,
        address=(host, port),
        ignore_missing_slaves=True,
    )
    serving = asyncio.create_task(server.serve_forever())
    await server.serving
    print(f"listening {server.server.sockets[0].getsockname()[1]}", flush=True)
    await serving


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3])))
