// The frame facts: the RTU checksum and the length of a reply from its first bytes, for
// every function they know, against frames written out by hand.
#include <gtest/gtest.h>

#include "wire/Frame.h"

using wire::frame::Bytes;

namespace {

TEST(Frame, ChecksumOfKnownFrames) {
    struct Case {
        Bytes frame;  // with its CRC, low byte first, as it goes on the line
    };
    const Case cases[] = {
        {{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}},  // read 10 holding registers from 0
        {{0x01, 0x06, 0x01, 0x94, 0x00, 0x4B, 0x89, 0xED}},  // write 75 to register 404
        {{0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87}},  // read 3 holding registers from 107 at unit 17
        {{0x01, 0x84, 0x02, 0xC2, 0xC1}},                    // exception 2 to function 4
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(wire::frame::rtuChecksumHolds(c.frame.data(), c.frame.size()));
        Bytes damaged = c.frame;
        damaged[1] ^= 0x01;
        EXPECT_FALSE(wire::frame::rtuChecksumHolds(damaged.data(), damaged.size()));
        Bytes built;
        wire::frame::appendRtu(built, c.frame[0], c.frame.data() + 1, c.frame.size() - 3);
        EXPECT_EQ(built, c.frame);
    }
    EXPECT_FALSE(wire::frame::rtuChecksumHolds(nullptr, 0));
}

TEST(Frame, ReplyLengthFromItsFirstBytes) {
    struct Case {
        Bytes start;  // the reply pdu as far as it has come
        int length;   // the whole pdu's length; 0 needs more, -1 unknown
    };
    const Case cases[] = {
        {{0x03}, 0},    {{0x03, 4}, 6},
        {{0x01, 1}, 3}, {{0x17, 2}, 4},
        {{0x06}, 5},    {{0x10}, 5},
        {{0x0F}, 5},    {{0x16}, 7},
        {{0x07}, 2},    {{0x0B}, 5},
        {{0x83}, 2},    {{0xAB}, 2},
        {{0x18, 0}, 0}, {{0x18, 0x00, 0x06}, 9},
        {{0x11, 3}, 5}, {{0x14, 7}, 9},
        {{0x08}, -1},   {{0x2B}, -1},
        {{0x41}, -1},   {{0x03, 0xFA}, 252},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wire::frame::replyPduLength(c.start.data(), c.start.size()), c.length)
            << "function " << int(c.start[0]);
}

}  // namespace
