// What a frame of the trace means: a table of frames, RTU and TCP, each outcome.
#include <gtest/gtest.h>

#include <optional>

#include "traffic/FrameMeaning.h"
#include "traffic/FrameReader.h"
#include "wire/Frame.h"

namespace apptest {
namespace {

using traffic::DropReason;
using traffic::FrameMeaning;
using traffic::Framing;
using traffic::Outcome;
using traffic::TraceEntry;
using Bytes = std::vector<std::uint8_t>;

// Checks the text the trace view gives a frame: FrameMeaning::meaning over a table of RTU and
// Modbus TCP frames of many outcomes, plus framingOf, isError, the direction, origin, hex,
// millisecond and exception-name texts, the two-line detail, and FrameReader's memory of requests.
// Frames are built with the program's own wire::frame writers, not by hand, and entry() wraps them
// as TraceEntry rows. The meaning of an answer or a drop depends on the last request of the same
// origin. That request is passed as a pointer that may be null, while FrameReader keeps such
// requests between its read() calls and drops them for clients that have gone.
Bytes rtu(std::uint8_t unit, const Bytes& pdu) {
    Bytes out;
    // The unit byte, then the PDU, then two trailing bytes: unit 1 with the PDU 03 00 00 00 02
    // gives 01 03 00 00 00 02 C4 0B, as the FrameFraming test asserts.
    wire::frame::appendRtu(out, unit, pdu.data(), pdu.size());
    return out;
}

Bytes tcp(std::uint16_t transaction, std::uint8_t unit, const Bytes& pdu) {
    Bytes out;
    // The transaction id goes into the header; the WrongTransaction row relies on it, with 7 on
    // the reply against 8 on its request.
    wire::frame::appendMbap(out, transaction, unit, pdu.data(), pdu.size());
    return out;
}

// Sets only what FrameMeaning reads; origin and sequence keep their defaults unless the
// FrameReader test's next() sets them.
TraceEntry entry(Outcome outcome, Bytes bytes, int detail = 0) {
    TraceEntry e;
    // Requests go as direction 0 (sent) and every other outcome as 1 (received).
    e.direction = outcome == Outcome::Request ? 0 : 1;
    e.outcome = static_cast<int>(outcome);
    e.bytes = std::move(bytes);
    // detail holds the outcome's number: the wait in ms of a time-out (1000 gives "no answer
    // within 1000 ms"), an exception code, or a DropReason as int.
    e.detail = detail;
    return e;
}

// A register reply of `count` registers.
Bytes registers(std::uint8_t fc, int count) {
    // The byte count is two per register, then the bytes 0, 1, 2, … follow, so register k reads
    // big-endian as 2k·256 + 2k+1 = 514k+1: 1, 515, 1029, and for k = 16, 8225. count must stay at
    // 127 or below for the byte count to fit its byte.
    Bytes pdu{fc, static_cast<std::uint8_t>(count * 2)};
    for (int i = 0; i < count * 2; ++i) pdu.push_back(static_cast<std::uint8_t>(i));
    return pdu;
}

// Function 3, start 0x0190 = 400, quantity 0x0011 = 17; hence "read holding registers 400 x17" and
// answer addresses 400 to 416.
const Bytes kReadHolding400x17{0x03, 0x01, 0x90, 0x00, 0x11};
// Function 1, start 0, quantity 0x000A, ten coils. Its answer 01 02 CD 01 reads 0xCD = 11001101
// from the lowest bit, giving 1, 0, 1, 1, 0, 0, 1, 1, the first eight of ten.
const Bytes kReadCoils0x10{0x01, 0x00, 0x00, 0x00, 0x0A};

// One row of the table. name becomes the test's name, so it must be a unique identifier; frame is
// read under framing, against request when there is one.
struct MeaningCase {
    const char* name;
    Framing framing;
    TraceEntry frame;
    std::optional<TraceEntry> request;  // the last request of the same origin
    // The whole expected text, compared exactly; the "…" in it is one UTF-8 character.
    const char* meaning;
};

// gtest prints a failing parameter with this, found through MeaningCase's namespace, so a failure
// shows the row's name rather than a byte dump.
void PrintTo(const MeaningCase& c, std::ostream* os) {
    *os << c.name;
}

class Meaning : public ::testing::TestWithParam<MeaningCase> {};

TEST_P(Meaning, OfTheFrame) {
    const MeaningCase& c = GetParam();
    // A row without a request passes null, checking what the frame alone can tell; toStdString
    // gives UTF-8, so the "…" compares byte for byte.
    EXPECT_EQ(FrameMeaning::meaning(c.frame, c.framing, c.request ? &*c.request : nullptr).toStdString(),
              c.meaning);
}

// The request behind most answer and drop rows, on unit 1; a dropped reply of unit 2 is told apart
// by that unit.
const TraceEntry kRequest400 = entry(Outcome::Request, rtu(1, kReadHolding400x17));

// Long value lists stop after eight with "…", and addresses appear only when a request gives the
// start. A coil answer without its request says "2 bytes of bits", as the byte count does not tell
// how many coils were asked for. A request too short for address and quantity falls back to
// "function 0x03". An exception with detail 0 still gives the code in the frame. A DropReason in
// detail wins over the frame; without one, another unit gives "other unit", another TCP
// transaction "wrong transaction", and the rest, even with no request, "late reply".
INSTANTIATE_TEST_SUITE_P(
    Frames, Meaning,
    ::testing::Values(
        MeaningCase{"ReadHolding", Framing::Rtu, kRequest400, {}, "read holding registers 400 x17"},
        MeaningCase{"ReadHoldingAnswer", Framing::Rtu, entry(Outcome::Answer, rtu(1, registers(0x03, 17))),
                    kRequest400,
                    "17 values: 400: 1, 401: 515, 402: 1029, 403: 1543, 404: 2057, 405: 2571, 406: 3085, "
                    "407: 3599 …"},
        MeaningCase{"Exception", Framing::Rtu, entry(Outcome::Exception, rtu(1, {0x83, 0x02}), 2),
                    kRequest400, "exception 2: illegal data address"},
        MeaningCase{"ExceptionCodeFromTheBytes", Framing::Rtu,
                    entry(Outcome::Exception, rtu(1, {0x83, 0x04})), kRequest400,
                    "exception 4: server device failure"},
        MeaningCase{"GatewayException",
                    Framing::Rtu,
                    entry(Outcome::Exception, rtu(1, {0x84, 0x0B}), 0x0B),
                    {},
                    "exception 11: gateway target device failed to respond"},
        MeaningCase{"Timeout", Framing::Rtu, entry(Outcome::Timeout, {}, 1000), kRequest400,
                    "no answer within 1000 ms"},
        MeaningCase{"DroppedLateReply", Framing::Rtu, entry(Outcome::Dropped, rtu(1, registers(0x03, 17))),
                    kRequest400, "dropped: late reply"},
        MeaningCase{"DroppedOtherUnit", Framing::Rtu, entry(Outcome::Dropped, rtu(2, registers(0x03, 17))),
                    kRequest400, "dropped: other unit"},
        MeaningCase{"DroppedWithoutRequest",
                    Framing::Rtu,
                    entry(Outcome::Dropped, rtu(1, {0x03, 0x00})),
                    {},
                    "dropped: late reply"},
        // The line's own reason, when it gives one, whatever the frame looks like.
        MeaningCase{
            "DroppedRepeat", Framing::Rtu,
            entry(Outcome::Dropped, rtu(1, registers(0x03, 17)), static_cast<int>(DropReason::Repeat)),
            kRequest400, "dropped: repeated reply"},
        MeaningCase{"DroppedEcho", Framing::Rtu,
                    entry(Outcome::Dropped, rtu(1, kReadHolding400x17), static_cast<int>(DropReason::Echo)),
                    kRequest400, "dropped: own request heard back"},
        MeaningCase{
            "DroppedAnotherMaster", Framing::Rtu,
            entry(Outcome::Dropped, rtu(1, registers(0x03, 17)), static_cast<int>(DropReason::OtherMaster)),
            kRequest400, "dropped: another master's frame"},
        MeaningCase{"DroppedNoise", Framing::Rtu,
                    entry(Outcome::Dropped, {0xFF, 0x00}, static_cast<int>(DropReason::Noise)), kRequest400,
                    "dropped: noise"},
        MeaningCase{"DroppedLateByReason", Framing::Rtu,
                    entry(Outcome::Dropped, rtu(2, registers(0x03, 17)), static_cast<int>(DropReason::Late)),
                    kRequest400, "dropped: late reply"},
        MeaningCase{
            "DroppedOtherUnitByReason", Framing::Rtu,
            entry(Outcome::Dropped, rtu(1, registers(0x03, 17)), static_cast<int>(DropReason::OtherUnit)),
            kRequest400, "dropped: other unit"},
        MeaningCase{"DroppedWrongTransaction", Framing::Tcp,
                    entry(Outcome::Dropped, tcp(7, 1, registers(0x03, 17))),
                    entry(Outcome::Request, tcp(8, 1, kReadHolding400x17)), "dropped: wrong transaction"},
        MeaningCase{"CrcError", Framing::Rtu,
                    entry(Outcome::CrcError, {0x01, 0x03, 0x02, 0x00, 0x01, 0x00, 0x00}), kRequest400,
                    "CRC error"},
        MeaningCase{"WrongShape", Framing::Rtu, entry(Outcome::WrongShape, rtu(1, registers(0x03, 2))),
                    kRequest400, "wrong shape"},
        MeaningCase{"LinkLost", Framing::Tcp, entry(Outcome::LinkLost, {}), {}, "link lost"},
        MeaningCase{"OtherFunction",
                    Framing::Rtu,
                    entry(Outcome::Request, rtu(1, {0x2B, 0x0E, 0x01, 0x00})),
                    {},
                    "function 0x2B"},
        MeaningCase{"OtherFunctionAnswer",
                    Framing::Rtu,
                    entry(Outcome::Answer, rtu(1, {0x11, 0x02, 0x00, 0xFF})),
                    {},
                    "function 0x11"},
        MeaningCase{"TcpReadInput",
                    Framing::Tcp,
                    entry(Outcome::Request, tcp(1, 1, {0x04, 0x00, 0x00, 0x00, 0x04})),
                    {},
                    "read input registers 0 x4"},
        MeaningCase{"TcpReadInputAnswer",
                    Framing::Tcp,
                    entry(Outcome::Answer, tcp(1, 1, registers(0x04, 4))),
                    {},
                    "4 values: 1, 515, 1029, 1543"},
        MeaningCase{"ReadCoils",
                    Framing::Rtu,
                    entry(Outcome::Request, rtu(1, kReadCoils0x10)),
                    {},
                    "read coils 0 x10"},
        // Coils go as 0/1, the lowest bit of the first byte first.
        MeaningCase{"ReadCoilsAnswer", Framing::Rtu, entry(Outcome::Answer, rtu(1, {0x01, 0x02, 0xCD, 0x01})),
                    entry(Outcome::Request, rtu(1, kReadCoils0x10)),
                    "10 values: 0: 1, 1: 0, 2: 1, 3: 1, 4: 0, 5: 0, 6: 1, 7: 1 …"},
        MeaningCase{"ReadCoilsAnswerWithoutRequest",
                    Framing::Rtu,
                    entry(Outcome::Answer, rtu(1, {0x01, 0x02, 0xFF, 0x03})),
                    {},
                    "2 bytes of bits"},
        MeaningCase{"ReadDiscreteInputs",
                    Framing::Rtu,
                    entry(Outcome::Request, rtu(1, {0x02, 0x00, 0x08, 0x00, 0x10})),
                    {},
                    "read discrete inputs 8 x16"},
        MeaningCase{"WriteCoilOn",
                    Framing::Rtu,
                    entry(Outcome::Request, rtu(1, {0x05, 0x00, 0x03, 0xFF, 0x00})),
                    {},
                    "write coil 3 = on"},
        MeaningCase{"WriteCoilOff",
                    Framing::Rtu,
                    entry(Outcome::Request, rtu(1, {0x05, 0x00, 0x03, 0x00, 0x00})),
                    {},
                    "write coil 3 = off"},
        MeaningCase{"WriteCoilOddValue",
                    Framing::Rtu,
                    entry(Outcome::Request, rtu(1, {0x05, 0x00, 0x03, 0x12, 0x34})),
                    {},
                    "write coil 3 = 0x1234"},
        MeaningCase{"WriteCoilAnswer",
                    Framing::Rtu,
                    entry(Outcome::Answer, rtu(1, {0x05, 0x00, 0x03, 0xFF, 0x00})),
                    {},
                    "coil 3 written"},
        MeaningCase{"WriteRegister",
                    Framing::Rtu,
                    entry(Outcome::Request, rtu(1, {0x06, 0x01, 0x94, 0x00, 0x4B})),
                    {},
                    "write register 404 = 75"},
        MeaningCase{"WriteRegisterAnswer",
                    Framing::Rtu,
                    entry(Outcome::Answer, rtu(1, {0x06, 0x01, 0x94, 0x00, 0x4B})),
                    {},
                    "register 404 written"},
        MeaningCase{"WriteCoils",
                    Framing::Rtu,
                    entry(Outcome::Request, rtu(1, {0x0F, 0x00, 0x00, 0x00, 0x0A, 0x02, 0xFF, 0x03})),
                    {},
                    "write coils 0 x10: 0: 1, 1: 1, 2: 1, 3: 1, 4: 1, 5: 1, 6: 1, 7: 1 …"},
        MeaningCase{"WriteCoilsAnswer",
                    Framing::Rtu,
                    entry(Outcome::Answer, rtu(1, {0x0F, 0x00, 0x00, 0x00, 0x0A})),
                    {},
                    "coils 0 x10 written"},
        MeaningCase{
            "WriteRegisters",
            Framing::Rtu,
            entry(Outcome::Request, rtu(1, {0x10, 0x01, 0x94, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02})),
            {},
            "write registers 404 x2: 404: 1, 405: 2"},
        MeaningCase{"WriteRegistersAnswer",
                    Framing::Rtu,
                    entry(Outcome::Answer, rtu(1, {0x10, 0x01, 0x94, 0x00, 0x02})),
                    {},
                    "registers 404 x2 written"},
        MeaningCase{"ReadWriteRegisters",
                    Framing::Rtu,
                    entry(Outcome::Request,
                          rtu(1, {0x17, 0x00, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x01, 0x02, 0x00, 0x05})),
                    {},
                    "read registers 0 x2, write 16 x1"},
        MeaningCase{"ReadWriteRegistersAnswer",
                    Framing::Rtu,
                    entry(Outcome::Answer, rtu(1, registers(0x17, 2))),
                    {},
                    "2 values: 1, 515"},
        MeaningCase{"ShortRequest",
                    Framing::Rtu,
                    entry(Outcome::Request, rtu(1, {0x03, 0x00})),
                    {},
                    "function 0x03"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameFraming, AFrameShowsItsFraming) {
    const Bytes rtuFrame = rtu(1, kReadHolding400x17);
    const Bytes tcpFrame = tcp(1, 1, kReadHolding400x17);
    // Each frame here fits only one framing, so its own shape overrides the line's framing passed
    // as the second argument.
    EXPECT_EQ(traffic::framingOf(entry(Outcome::Request, rtuFrame), Framing::Tcp), Framing::Rtu);
    EXPECT_EQ(traffic::framingOf(entry(Outcome::Request, tcpFrame), Framing::Rtu), Framing::Tcp);
    // A damaged RTU reply is RTU, whatever its bytes look like.
    EXPECT_EQ(traffic::framingOf(entry(Outcome::CrcError, {0, 0, 0, 0, 0, 2, 1, 3}), Framing::Tcp),
              Framing::Rtu);
}

TEST(FrameFraming, AFrameThatFitsBothOrNeitherKeepsTheLinesFraming) {
    // Read holding registers 0 x2 on unit 1 over RTU: its bytes also read as an MBAP header
    // of protocol 0 whose length fits.
    const Bytes both = rtu(1, {0x03, 0x00, 0x00, 0x00, 0x02});
    // Read as MBAP, the same eight bytes give transaction 0x0103, protocol 0 and length 2. Exactly
    // two bytes (C4 0B) follow the six-byte header, so the frame fits both framings.
    ASSERT_EQ(both, (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B}));
    // Fitting both, the frame takes whichever framing the line has.
    EXPECT_EQ(traffic::framingOf(entry(Outcome::Request, both), Framing::Rtu), Framing::Rtu);
    EXPECT_EQ(traffic::framingOf(entry(Outcome::Request, both), Framing::Tcp), Framing::Tcp);
    // No bytes leave nothing to judge, so the line's framing stays.
    EXPECT_EQ(traffic::framingOf(entry(Outcome::Timeout, {}), Framing::Tcp), Framing::Tcp);
    // Two bytes are too few for unit, function and checksum and for an MBAP header, so the line's
    // framing stays.
    EXPECT_EQ(traffic::framingOf(entry(Outcome::WrongShape, {0x01, 0x03}), Framing::Rtu), Framing::Rtu);
}

TEST(FrameTexts, ErrorsAreEveryOutcomeButRequestAndAnswer) {
    for (int o = 0; o <= 7; ++o) {
        TraceEntry e;
        e.outcome = o;
        // Values 0 and 1 are Request and Answer; every value from 2 to 7 counts as an error, and
        // the << o names the failing value.
        EXPECT_EQ(traffic::isError(e), o >= 2) << o;
    }
}

TEST(FrameTexts, DirectionOriginBytesAndTime) {
    TraceEntry e;
    // A default TraceEntry has direction 0, read as sent.
    EXPECT_EQ(FrameMeaning::direction(e), "sent");
    e.direction = 1;
    EXPECT_EQ(FrameMeaning::direction(e), "received");
    // Origin 0, the default, is the program itself.
    EXPECT_EQ(FrameMeaning::origin(e), "program");
    e.origin = 2;
    e.peer = "127.0.0.1:40312";
    // A positive origin is a gateway client; its peer, IPv4 or bracketed IPv6 with port, is shown
    // in parentheses as given.
    EXPECT_EQ(FrameMeaning::origin(e), "gateway client 2 (127.0.0.1:40312)");
    e.peer = "[::1]:40312";
    EXPECT_EQ(FrameMeaning::origin(e), "gateway client 2 ([::1]:40312)");
    e.peer.clear();
    // An empty peer leaves the parentheses out altogether.
    EXPECT_EQ(FrameMeaning::origin(e), "gateway client 2");
    e.origin = -2;  // the register explorer's
    EXPECT_EQ(FrameMeaning::origin(e), "registers");
    // The counters' rows and the program's tools, named from the same place.
    EXPECT_EQ(FrameMeaning::origin(traffic::kEarlierClients, ""), "earlier clients");
    EXPECT_EQ(FrameMeaning::origin(traffic::kAllOrigins, ""), "all");
    EXPECT_EQ(FrameMeaning::origin(-2, ""), "registers");
    EXPECT_EQ(FrameMeaning::origin(-5, ""), "program tool 5");

    // What brought nothing says so, not "received".
    e.outcome = static_cast<int>(Outcome::Timeout);
    // The outcome wins over direction, which is still 1 here.
    EXPECT_EQ(FrameMeaning::direction(e), "time-out");
    e.outcome = static_cast<int>(Outcome::LinkLost);
    EXPECT_EQ(FrameMeaning::direction(e), "link lost");

    // Upper-case hex, two digits a byte, single spaces between and none at the ends.
    EXPECT_EQ(FrameMeaning::hex({0x01, 0x03, 0x01, 0x90, 0x00, 0x11, 0x85, 0xD3}), "01 03 01 90 00 11 85 D3");
    EXPECT_EQ(FrameMeaning::hex({}), "");

    // The argument is divided by 1000 and shown with one decimal, cut rather than rounded: 12345
    // gives 12.3, and 99 gives 0.0, not 0.1.
    EXPECT_EQ(FrameMeaning::milliseconds(0), "0.0");
    EXPECT_EQ(FrameMeaning::milliseconds(12345), "12.3");
    EXPECT_EQ(FrameMeaning::milliseconds(99), "0.0");
    EXPECT_EQ(FrameMeaning::milliseconds(100), "0.1");
    // 3.6e9 is past the 32-bit range, so this checks that nothing narrows the value.
    EXPECT_EQ(FrameMeaning::milliseconds(3'600'000'000LL), "3600000.0");
    // Negative spans keep their sign: -500 gives -0.5.
    EXPECT_EQ(FrameMeaning::milliseconds(-500), "-0.5");
}

TEST(FrameTexts, ExceptionNames) {
    EXPECT_EQ(FrameMeaning::exceptionName(1), "illegal function");
    EXPECT_EQ(FrameMeaning::exceptionName(2), "illegal data address");
    EXPECT_EQ(FrameMeaning::exceptionName(3), "illegal data value");
    EXPECT_EQ(FrameMeaning::exceptionName(6), "server device busy");
    EXPECT_EQ(FrameMeaning::exceptionName(10), "gateway path unavailable");
    // A code with no name, such as 0x42, gives "unknown code" rather than an empty text.
    EXPECT_EQ(FrameMeaning::exceptionName(0x42), "unknown code");
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

using traffic::FrameReader;

// The detail of a long reply has the whole frame and every value; the row's meaning folds.
TEST(FrameTexts, DetailHasTheWholeFrameAndEveryValue) {
    const TraceEntry request = entry(Outcome::Request, rtu(1, kReadHolding400x17));
    const TraceEntry answer = entry(Outcome::Answer, rtu(1, registers(0x03, 17)));
    // detail takes the same arguments as meaning and reads the answer against the same request.
    const QString detail = FrameMeaning::detail(answer, Framing::Rtu, &request);
    const QStringList lines = detail.split(QLatin1Char('\n'));
    // Exactly two lines: the whole frame in hex, then the values.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], FrameMeaning::hex(answer.bytes));
    // The last registers, k = 15 and 16, read 514·15+1 = 7711 at 415 and 8225 at 416, so no value
    // was cut.
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("415: 7711, 416: 8225"))) << lines[1].toStdString();
    EXPECT_FALSE(lines[1].contains(QStringLiteral("…")));
    // The row's meaning of the same frame still folds after eight values.
    EXPECT_TRUE(FrameMeaning::meaning(answer, Framing::Rtu, &request).endsWith(QStringLiteral("…")));
}

// The reader keeps the last request of each origin for its answer, names the request a
// failure belongs to, and keeps nothing of a client that has gone.
TEST(FrameReaderTest, KeepsNothingOfClientsThatHaveGone) {
    FrameReader reader;
    std::int64_t sequence = 0;
    // Gives each entry its origin and a rising sequence from 1, as the trace would, and returns
    // the reader's texts for it.
    auto next = [&](int origin, TraceEntry e) {
        e.origin = origin;
        e.sequence = ++sequence;
        return reader.read(e);
    };
    // The program's request, sequence 1, which must outlast all the clients below.
    next(0, entry(Outcome::Request, rtu(1, kReadHolding400x17)));
    // Over many clients, the count stays at one, the program's request, after each forget.
    for (int client = 1; client <= 10000; ++client) {
        next(client, entry(Outcome::Request, rtu(1, kReadHolding400x17)));
        const FrameReader::Texts failed = next(client, entry(Outcome::Timeout, {}, 1000));
        // The time-out names the sequence of the client's request read just before it.
        EXPECT_EQ(failed.request, sequence - 1);
        EXPECT_TRUE(failed.error);
        reader.forget(client);
        ASSERT_EQ(reader.remembered(), 1u) << client;
    }
    // The program's request is still there for its answer.
    const FrameReader::Texts answer = next(0, entry(Outcome::Answer, rtu(1, registers(0x03, 17))));
    // The answer is read against request 1, kept through the loop, so its values carry addresses
    // from 400.
    EXPECT_EQ(answer.request, 1);
    EXPECT_TRUE(answer.meaning.startsWith(QStringLiteral("17 values: 400: 1,")));
    // Only the clients still there are kept.
    next(3, entry(Outcome::Request, rtu(1, kReadHolding400x17)));
    next(4, entry(Outcome::Request, rtu(1, kReadHolding400x17)));
    // Clients 3 and 4 each have a request; keepOnly lists only 4, yet origin 0 is kept too, so two
    // remain.
    reader.keepOnly(std::vector<int>{4});
    EXPECT_EQ(reader.remembered(), 2u);
    // requestOf gives 0 for an origin with nothing kept; sequences start at 1, so 0 names no
    // request.
    EXPECT_EQ(reader.requestOf(3), 0);
    // Origin 4's request was the last entry read, so its sequence is the current one.
    EXPECT_EQ(reader.requestOf(4), sequence);
}

}  // namespace
}  // namespace apptest
