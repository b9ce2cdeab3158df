#!/usr/bin/python3
"""An independent Modbus slave for the interoperability tests: pymodbus (Debian's
python3-pymodbus 3.0) serving holding registers over TCP on 127.0.0.1 or RTU on a
serial device (a pseudo-terminal the test made).

    pymodbus_slave.py tcp PORT UNITS [VALUES]
    pymodbus_slave.py rtu DEVICE UNITS [VALUES]

UNITS is a list of unit addresses ("1,17,200"), each with a table of its own. VALUES
lists values to store in every unit's holding registers, "address:kind:order:value"
separated by blanks, kind one of f32 i32 u32 i64 f64 (Python's struct encodes them,
most significant byte first, then they are laid out in the byte order named: ABCD,
CDAB, BADC, DCBA for 32 bits, their 64-bit counterparts alike). Each unit's holding
register 0 also holds its unit address. KRV_PYMODBUS_DEBUG=1 in the environment logs what
pymodbus does to standard error. Prints "ready PORT" (TCP: the port it listens
on, 0 asks for a free one) or "ready DEVICE" once it serves.
"""
import asyncio
import logging
import os
import struct
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncSerialServer, StartAsyncTcpServer
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer

CODES = {"f32": ">f", "i32": ">i", "u32": ">I", "i64": ">q", "f64": ">d"}
ORDERS64 = {"ABCDEFGH": "ABCD", "GHEFCDAB": "CDAB", "BADCFEHG": "BADC", "HGFEDCBA": "DCBA"}


def registers(kind, order, text):
    value = float(text) if kind.startswith("f") else int(text)
    data = struct.pack(CODES[kind], value)
    order = ORDERS64.get(order, order)
    words = [data[i:i + 2] for i in range(0, len(data), 2)]
    if order in ("CDAB", "DCBA"):
        words.reverse()
    if order in ("BADC", "DCBA"):
        words = [w[::-1] for w in words]
    return [int.from_bytes(w, "big") for w in words]


def table(unit, values):
    regs = [0] * 1000
    regs[0] = unit
    for item in values:
        address, kind, order, text = item.split(":")
        for i, r in enumerate(registers(kind, order, text)):
            regs[int(address) + i] = r
    # pymodbus' sequential blocks answer address N from element N + 1.
    return ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, [0] + regs), zero_mode=False)


async def serve(kind, where, units, values):
    context = ModbusServerContext(slaves={u: table(u, values) for u in units}, single=False)
    if kind == "tcp":
        server = await StartAsyncTcpServer(context=context, address=("127.0.0.1", int(where)),
                                           framer=ModbusSocketFramer, defer_start=True)
        serving = asyncio.create_task(server.serve_forever())
        while getattr(server, "server", None) is None or not server.server.sockets:
            await asyncio.sleep(0.01)
        print("ready", server.server.sockets[0].getsockname()[1], flush=True)
        await serving
        return
    # Quiet for an address not served, as a slave on a real line is. A pseudo-terminal
    # carries bytes without parity bits, and pyserial cannot set even parity on one.
    server = await StartAsyncSerialServer(context=context, port=where, framer=ModbusRtuFramer,
                                          baudrate=9600, parity="N", bytesize=8, stopbits=1,
                                          ignore_missing_slaves=True, defer_start=True)
    await server.start()
    if server.transport is None:
        raise SystemExit("could not open " + where)
    print("ready", where, flush=True)
    await asyncio.Event().wait()


def main():
    logging.basicConfig(level=logging.DEBUG if os.environ.get("KRV_PYMODBUS_DEBUG") else logging.CRITICAL)
    kind, where, units = sys.argv[1], sys.argv[2], [int(u) for u in sys.argv[3].split(",")]
    values = sys.argv[4].split() if len(sys.argv) > 4 else []
    asyncio.run(serve(kind, where, units, values))


if __name__ == "__main__":
    main()
