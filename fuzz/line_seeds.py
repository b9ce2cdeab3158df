#!/usr/bin/env python3
"""Writes the line target's seeds for the faults of a real RS-485 line into
corpus/line/ (see fuzz_line.cpp for the input's layout): each seed is one fault's
bytes and times, so that the fuzzer starts from every fault it must keep handling."""
import os

def what(unit, fc, addr, count, pause=None):
    b = (unit - 1) | (2 if fc == 4 else 0) | (addr << 2) | ((count - 1) << 5)
    return [b | 0x40, pause] if pause is not None else [b]

ANSWER, CHUNKS, DAMAGED, SHORT, REPEATED, NOISE, OTHER_UNIT, FOREIGN, ECHO, EXCEPTION, WRONG, GARBAGE, QUIET = range(13)

def req(*arrivals):
    out = [len(arrivals)]
    for a in arrivals:
        out += a
    return out

seeds = {
    # A stray byte 30 % into the first attempt; the first answer comes after the time-out.
    'stray_byte_then_late_answer': [0x07] + what(1, 4, 5, 1) + req([ANSWER, 250], [NOISE, 0, 0x07, 38])
        + req([ANSWER, 0]) + what(1, 4, 6, 1) + req([ANSWER, 10]),
    # A fragment of another unit, then another master's requests, and a silent slave.
    'fragments_and_another_master': [0x07] + what(1, 3, 0, 1)
        + req([OTHER_UNIT, 4, 1, 1, 0, 5], [FOREIGN, 10, 0x24, 0], [FOREIGN, 200, 0x35, 1, 80])
        + req() + req() + req() + what(1, 3, 0, 1) + req([ANSWER, 20]),
    # Garbage before the reply, in the same chunk.
    'garbage_before_reply': [0x03] + what(2, 3, 1, 2) + req([GARBAGE, 5, 1, 2, 3, 4, 5, 6, 20])
        + what(1, 4, 2, 1) + req([GARBAGE, 0, 7, 0]),
    # A late answer in four chunks 16 ms apart, then the next read.
    'late_answer_in_usb_chunks': [0x04] + what(1, 3, 0, 2) + req([CHUNKS, 2, 15, 200])
        + what(1, 3, 1, 2) + req([ANSWER, 5]),
    # A slave that answers every request late, read by two parties in turn.
    'always_late': [0x03] + (what(1, 3, 0, 1) + req([ANSWER, 240]) * 4 + what(1, 3, 3, 1)
                             + req([ANSWER, 240]) * 4) * 2,
    # Every answer sent twice, a few milliseconds apart.
    'repeated_replies': [0x04] + sum((what(1, 4, a, 1) + req([REPEATED, 10, a + 3]) for a in range(4)), []),
    # Another unit's reply instead of the answer, then the answer.
    'another_units_reply': [0x03] + what(1, 3, 0, 1) + req([OTHER_UNIT, 4, 0, 0, 20])
        + req([OTHER_UNIT, 2, 0, 0, 10], [ANSWER, 60]) + what(1, 3, 1, 1) + req([ANSWER, 0]),
    # An adapter that echoes every request.
    'echo': [0x07] + sum((what(1 + a % 2, 3, a, 1) + req([ECHO, 0], [ANSWER, 10]) for a in range(6)), []),
    # Another master reads a polled unit with the same shape while it is asked.
    'another_master_same_shape': [0x03] + what(1, 3, 2, 1) + req([FOREIGN, 0, 0x50, 1, 10], [ANSWER, 90])
        + req([ANSWER, 0]) + what(1, 3, 2, 1) + req([ANSWER, 3]),
}

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'line')
for name, data in seeds.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(bytes(b & 0xFF for b in data))
