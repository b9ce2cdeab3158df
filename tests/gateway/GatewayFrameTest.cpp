// The gateway's framing and its own answers, without sockets.
#include <gtest/gtest.h>

#include "modbussrv/GatewayFrame.h"
#include "wire/ExceptionCodes.h"

namespace gw = modbussrv::gateway;
namespace code = wire::exception;
using gw::Bytes;
using modbussrv::Outcome;

namespace {

Bytes hex(const char* text) {
    Bytes out;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(nibble(p[0]) * 16 + nibble(p[1])));
        p += 2;
    }
    return out;
}

gw::FrameCheck check(const Bytes& b) {
    return gw::checkFrame(b.data(), b.size());
}

}  // namespace

TEST(GatewayFrame, CompleteFrameIsFoundAndParsed) {
    Bytes frame = hex("beef 0000 0006 11 03 0064 000a");
    auto c = check(frame);
    ASSERT_EQ(c.state, gw::FrameState::Complete);
    EXPECT_EQ(c.size, 12u);
    gw::Request r = gw::parseFrame(frame.data(), c.size);
    EXPECT_EQ(r.transaction, 0xBEEF);
    EXPECT_EQ(r.unit, 0x11);
    EXPECT_EQ(r.pdu, hex("03 0064 000a"));
}

TEST(GatewayFrame, PartialFramesWaitForMore) {
    Bytes frame = hex("0001 0000 0006 01 03 0000 0001");
    for (std::size_t n = 0; n < frame.size(); ++n) {
        EXPECT_EQ(gw::checkFrame(frame.data(), n).state, gw::FrameState::Incomplete) << n;
    }
    // A second frame behind the first does not change the first one's size.
    Bytes two = frame;
    two.insert(two.end(), frame.begin(), frame.begin() + 3);
    EXPECT_EQ(check(two).size, frame.size());
}

TEST(GatewayFrame, BadHeadersAreFoundFromTheirFirstSixBytes) {
    struct Row {
        const char* name;
        const char* bytes;
    } rows[] = {
        {"protocol 1", "0001 0001 0006"}, {"protocol ffff", "0001 ffff 0006"},
        {"length 0", "0001 0000 0000"},   {"length 1", "0001 0000 0001"},
        {"length 255", "0001 0000 00ff"}, {"length ffff", "0001 0000 ffff"},
    };
    for (const Row& row : rows) EXPECT_EQ(check(hex(row.bytes)).state, gw::FrameState::Bad) << row.name;
    EXPECT_EQ(check(hex("0001 0000 0002")).state, gw::FrameState::Incomplete);
    EXPECT_EQ(check(hex("0001 0000 00fe")).state, gw::FrameState::Incomplete);
}

TEST(GatewayFrame, ReplyFrameCarriesTheTransactionAndUnit) {
    Bytes out;
    gw::appendFrame(out, 0x1234, 7, hex("03 04 0001 0002"));
    EXPECT_EQ(out, hex("1234 0000 0007 07 03 04 0001 0002"));
}

TEST(GatewayFrame, UnicastRequestsAreForwarded) {
    gw::Plan p = gw::planRequest(1, hex("03 0000 0001"));
    EXPECT_TRUE(p.forward);
    EXPECT_TRUE(p.echo.empty());
    EXPECT_TRUE(gw::planRequest(247, hex("2b 0e 01 00")).forward);
    EXPECT_TRUE(gw::planRequest(255, hex("07")).forward);
}

TEST(GatewayFrame, FunctionCodesOutsideOneTo127AreIllegal) {
    EXPECT_EQ(gw::planRequest(1, hex("00")).answer, hex("80 01"));
    EXPECT_EQ(gw::planRequest(1, hex("83 0000 0001")).answer, hex("83 01"));
    EXPECT_EQ(gw::planRequest(0, hex("ff")).answer, hex("ff 01"));
    EXPECT_FALSE(gw::planRequest(1, hex("80")).forward);
}

TEST(GatewayFrame, BroadcastWritesAreForwardedWithTheirEcho) {
    struct Row {
        const char* request;
        const char* echo;
    } rows[] = {
        {"05 0010 ff00", "05 0010 ff00"},
        {"05 0010 0000", "05 0010 0000"},
        {"06 0194 1234", "06 0194 1234"},
        {"0f 0013 000a 02 cd01", "0f 0013 000a"},
        {"10 0001 0002 04 000a 0102", "10 0001 0002"},
        {"16 0004 00f2 0025", "16 0004 00f2 0025"},
    };
    for (const Row& row : rows) {
        gw::Plan p = gw::planRequest(0, hex(row.request));
        EXPECT_TRUE(p.forward) << row.request;
        EXPECT_EQ(p.echo, hex(row.echo)) << row.request;
        const Outcome sent = Outcome::sent();
        EXPECT_EQ(gw::replyPdu(hex(row.request), p, sent), hex(row.echo)) << row.request;
    }
}

TEST(GatewayFrame, MalformedBroadcastWritesAreRefusedUnsent) {
    const char* rows[] = {
        "05 0010 1234",             // a coil value other than ff00 or 0000
        "05 0010",                  // short
        "06 0194 1234 00",          // long
        "0f 0013 000a 01 cd",       // byte count does not fit the quantity
        "0f 0013 0000 00",          // no coils
        "10 0001 0002 04 000a",     // values missing
        "10 0001 007c f8",          // 124 registers
        "10 0001 0001 02 0001 00",  // a byte too many
        "16 0004 00f2",             // OR mask missing
    };
    for (const char* row : rows) {
        gw::Plan p = gw::planRequest(0, hex(row));
        EXPECT_FALSE(p.forward) << row;
        Bytes req = hex(row);
        EXPECT_EQ(p.answer, (Bytes{static_cast<std::uint8_t>(req[0] | 0x80), code::kIllegalDataValue}))
            << row;
    }
}

TEST(GatewayFrame, BroadcastReadsHaveNoPath) {
    for (const char* row : {"03 0000 0001", "01 0000 0008", "04 0064 000a", "02 0000 0008",
                            "17 0000 0001 0000 0001 02 0000", "2b 0e 01 00", "08 0000 1234"}) {
        gw::Plan p = gw::planRequest(0, hex(row));
        EXPECT_FALSE(p.forward) << row;
        Bytes req = hex(row);
        EXPECT_EQ(p.answer, (Bytes{static_cast<std::uint8_t>(req[0] | 0x80), code::kGatewayPathUnavailable}))
            << row;
    }
}

TEST(GatewayFrame, LineOutcomesBecomeReplies) {
    Bytes req = hex("03 0064 0002");
    gw::Plan p = gw::planRequest(1, req);
    EXPECT_EQ(gw::replyPdu(req, p, Outcome::reply(hex("03 04 0001 0002"))), hex("03 04 0001 0002"));
    EXPECT_EQ(gw::replyPdu(req, p, Outcome::reply(hex("83 02"))), hex("83 02"));
    EXPECT_EQ(gw::replyPdu(req, p, Outcome::noAnswer()), hex("83 0b"));
    EXPECT_EQ(gw::replyPdu(req, p, Outcome::unavailable()), hex("83 0a"));
    // A reply that cannot be the answer to this request counts as none.
    EXPECT_EQ(gw::replyPdu(req, p, Outcome::reply({})), hex("83 0b"));
    EXPECT_EQ(gw::replyPdu(req, p, Outcome::reply(hex("04 02 0001"))), hex("83 0b"));
    EXPECT_EQ(gw::replyPdu(req, p, Outcome::reply(Bytes(254, 0x03))), hex("83 0b"));
    // A broadcast that could not be sent.
    Bytes write = hex("06 0001 0002");
    EXPECT_EQ(gw::replyPdu(write, gw::planRequest(0, write), Outcome::unavailable()), hex("86 0a"));
}

TEST(GatewayFrame, RequestsThatDoNotFitTheirFunctionsLayoutAreIllegalDataValues) {
    // The Modbus application protocol V1.1b3, 6.1 to 6.21: each row a request that the layout
    // of its function refuses, answered 0x03 by the gateway and not sent.
    const char* rows[] = {
        "03 0190",               // no quantity
        "03 0190 00",            // one byte of it
        "03 0190 0000",          // quantity 0
        "03 0190 007e",          // quantity 126
        "03 0190 0001 00",       // a byte behind the fixed part
        "04 0000 0000",          // input registers: 1..125
        "04 0000 007e",          //
        "01 0000 0000",          // coils: 1..2000
        "01 0000 07d1",          //
        "02 0000 07d1",          // discrete inputs: 1..2000
        "02 0000",               //
        "05 0010 1234",          // a coil is 0xFF00 or 0x0000
        "05 0010 ff",            //
        "06 0194 12",            // a register value cut short
        "06 0194 1234 00",       // one byte too many
        "07 00",                 // the function code alone
        "0b 00",                 //
        "0c 00",                 //
        "11 00",                 //
        "0f 0013 0000 00",       // coils: 1..1968
        "0f 0013 07b1 f7",       //
        "0f 0013 000a 01 cd",    // byte count not that of 10 coils
        "0f 0013 000a 02 cd",    // values missing
        "0f 0013",               //
        "10 0001 0000 00",       // registers: 1..123
        "10 0001 007c f8",       //
        "10 0001 0002 02 000a",  // byte count not that of 2 registers
        "10 0001 0001 02 0001 00",
        "14 06 06 0001 0000 0001",            // byte count below 7
        "14 07 06 0001 0000 00",              // a sub-request cut short
        "14 07 05 0001 0000 0001 00",         // reference type not 6
        "15 09 06 0001 0000 0002 0102",       // record data shorter than its length
        "15 0b 06 0001 0000 0001 0102 0304",  // data behind the last sub-request
        "16 0004 00f2",                       // the OR mask missing
        "17 0000 0000 0000 0001 02 0000",     // read 0
        "17 0000 007e 0000 0001 02 0000",     // read 126
        "17 0000 0001 0000 007a f4",          // write 122
        "17 0000 0001 0000 0001 04 0000",     // byte count not that of 1 register
        "18",                                 // the FIFO's address missing
        "18 0001 00",                         //
        "2b 0e 05 00",                        // read device ID code 5
        "2b 0e 01",                           // object ID missing
        "2b",                                 // no MEI type
    };
    for (const char* row : rows) {
        const Bytes req = hex(row);
        EXPECT_FALSE(gw::wellFormed(req)) << row;
        for (std::uint8_t unit : {std::uint8_t(1), std::uint8_t(0)}) {
            gw::Plan p = gw::planRequest(unit, req);
            EXPECT_FALSE(p.forward) << row;
            EXPECT_EQ(p.answer, (Bytes{static_cast<std::uint8_t>(req[0] | 0x80), code::kIllegalDataValue}))
                << row << " to unit " << int(unit);
        }
    }
}

TEST(GatewayFrame, RequestsThatFitTheirFunctionsLayoutAreForwarded) {
    const char* rows[] = {
        "03 0190 0001",
        "03 ffff 007d",
        "04 0000 007d",
        "01 0000 0001",
        "01 0000 07d0",
        "02 0000 07d0",
        "05 0010 ff00",
        "05 0010 0000",
        "06 0194 1234",
        "07",
        "0b",
        "0c",
        "11",
        "0f 0013 000a 02 cd01",
        "0f 0000 07b0 f6" /* 246 bytes follow */,
        "10 0001 0002 04 000a 0102",
        "14 07 06 0001 0000 0002",
        "14 0e 06 0001 0000 0002 06 0002 0003 0001",
        "15 0d 06 0004 0007 0003 06af 04be 100d",
        "16 0004 00f2 0025",
        "17 0003 0006 000e 0003 06 00ff 00ff 00ff",
        "17 0000 007d 0000 0079 f2",
        "18 04de",
        "2b 0e 01 00",
        "2b 0e 04 81",
        "2b 0d 00",
        "08 0000 a537",
        "08 0001 ff00 1234",
        "41 0102",
        "64",
    };
    for (const char* row : rows) {
        Bytes req = hex(row);
        if (req[0] == 0x0F && req.size() == 6) req.resize(6 + 246, 0xFF);
        if (req[0] == 0x17 && req.size() == 10) req.resize(10 + 242, 0);
        EXPECT_TRUE(gw::wellFormed(req)) << row;
        EXPECT_TRUE(gw::planRequest(1, req).forward) << row;
    }
    // A read-only gateway refuses a malformed write as a write: 0x01 comes first.
    EXPECT_EQ(gw::planRequest(1, hex("06 0194"), true).answer, hex("86 01"));
}
