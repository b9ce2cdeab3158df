/*
 * Turns traced Modbus frames into short readable rows: the framing guess, the direction, the
 * origin, the meaning, a hex detail and times. aduOf splits a frame's bytes into unit, transaction
 * and PDU according to the framing. The meaning is then chosen by the entry's outcome: requests
 * are described by function code, and answers borrow their request's PDU to recover addresses and
 * bit counts. Drops use the recorded reason, or else a comparison with the request. Value lists
 * are folded after kFoldAfter unless `whole` is set, as detail always sets it.
 */
#include "FrameMeaning.h"

#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "wire/ExceptionCodes.h"
#include "wire/Frame.h"

namespace traffic {

namespace {

using wire::frame::word;

// Four bytes is the least that holds a unit, a function code and a two-byte CRC, and the checksum
// must also hold over the whole buffer.
bool looksRtu(const std::vector<std::uint8_t>& b) {
    return b.size() >= 4 && wire::frame::rtuChecksumHolds(b.data(), b.size());
}

bool looksTcp(const std::vector<std::uint8_t>& b) {
    // As in MBAP, bytes 2–3 (protocol identifier) must be zero, and bytes 4–5 must count the bytes
    // after the first six. For example, a 12-byte frame needs a length of 6.
    return b.size() >= wire::frame::kMbapHeaderSize + 1 && word(&b[2]) == 0 && word(&b[4]) == b.size() - 6;
}

// The unit, the transaction (TCP only) and the PDU of a frame.
struct Adu {
    // -1 means unknown. RTU frames never set the transaction, so droppedMeaning skips that
    // comparison for them.
    int unit = -1;
    int transaction = -1;
    std::vector<std::uint8_t> pdu;
};

Adu aduOf(const TraceEntry& entry, Framing framing) {
    const std::vector<std::uint8_t>& b = entry.bytes;
    Adu adu;
    if (framing == Framing::Tcp) {
        // A frame too short keeps unit -1 and an empty PDU, which the meanings report as "no
        // function code".
        if (b.size() < wire::frame::kMbapHeaderSize) return adu;
        adu.transaction = static_cast<int>(word(&b[0]));
        adu.unit = b[6];
        adu.pdu.assign(b.begin() + wire::frame::kMbapHeaderSize, b.end());
    } else {
        // RTU drops the leading unit byte and the trailing two CRC bytes. With three or more
        // bytes, end()-2 never falls before begin()+1, and exactly three give an empty PDU.
        if (b.size() < 3) return adu;
        adu.unit = b[0];
        adu.pdu.assign(b.begin() + 1, b.end() - 2);
    }
    return adu;
}

// The 16-bit field at `offset` of the PDU, or -1 past its end.
int field(const std::vector<std::uint8_t>& pdu, std::size_t offset) {
    // For example, a 5-byte PDU yields offset 3 (3+2 ≤ 5), but offset 5 gives -1.
    return pdu.size() >= offset + 2 ? static_cast<int>(word(&pdu[offset])) : -1;
}

// Upper-case hexadecimal digits, at least `width` of them.
QString hexDigits(int value, int width) {
    // Wider values are never cut: 10 at width 2 gives "0A", and 0x1234 gives "1234".
    return QString::number(value, 16).toUpper().rightJustified(width, QLatin1Char('0'));
}

QString functionText(int fc) {
    return FrameMeaning::tr("function 0x%1").arg(hexDigits(fc, 2));
}

// At most this many values in a row's meaning; the detail has them all.
constexpr int kFoldAfter = 8;

// "400: 11, 401: 0, 402: 360 …": the values from `first` (an address, or -1 for none
// known), folded after kFoldAfter unless `whole`.
QString valueList(int first, const std::vector<int>& values, bool whole) {
    QStringList items;
    // For example, 10 values without `whole` show 8 and then " …".
    const int shown = whole ? static_cast<int>(values.size()) : std::min<int>(kFoldAfter, values.size());
    for (int i = 0; i < shown; ++i) {
        const QString value = QString::number(values[static_cast<std::size_t>(i)]);
        items << (first >= 0 ? QStringLiteral("%1: %2").arg(first + i).arg(value) : value);
    }
    QString text = items.join(QStringLiteral(", "));
    if (shown < static_cast<int>(values.size())) text += QStringLiteral(" …");
    return text;
}

std::vector<int> registersOf(const std::uint8_t* data, std::size_t bytes) {
    std::vector<int> values;
    // A trailing odd byte is ignored, so 5 bytes give 2 registers.
    for (std::size_t i = 0; i + 1 < bytes; i += 2) values.push_back(static_cast<int>(word(data + i)));
    return values;
}

std::vector<int> bitsOf(const std::uint8_t* data, std::size_t bytes, int count) {
    std::vector<int> values;
    // Bits are taken least significant first within each byte, stopping at `count` or at the
    // data's end. For example, byte 0x05 with count 3 gives 1, 0, 1.
    for (int i = 0; i < count && static_cast<std::size_t>(i / 8) < bytes; ++i)
        values.push_back((data[i / 8] >> (i % 8)) & 1);
    return values;
}

}  // namespace

Framing framingOf(const TraceEntry& entry, Framing previous) {
    // A CRC error is taken as RTU without looking at the bytes.
    if (static_cast<Outcome>(entry.outcome) == Outcome::CrcError) return Framing::Rtu;
    const bool rtu = looksRtu(entry.bytes);
    const bool tcp = looksTcp(entry.bytes);
    // Only an unambiguous match decides. When both shapes fit or neither does, the framing of the
    // previous entry carries on.
    if (rtu != tcp) return rtu ? Framing::Rtu : Framing::Tcp;
    return previous;
}

bool isError(const TraceEntry& entry) {
    const auto outcome = static_cast<Outcome>(entry.outcome);
    // Every other outcome counts, including Exception, Dropped, Timeout and out-of-range values.
    return outcome != Outcome::Request && outcome != Outcome::Answer;
}

namespace {

QString requestMeaning(const std::vector<std::uint8_t>& pdu, bool whole) {
    if (pdu.empty()) return FrameMeaning::tr("no function code");
    const int fc = pdu[0];
    const int a = field(pdu, 1);
    const int b = field(pdu, 3);
    // Fewer than five PDU bytes leave no address and quantity, so only the code is shown.
    if (b < 0) return functionText(fc);
    switch (fc) {
        case 0x01:
            return FrameMeaning::tr("read coils %1 x%2").arg(a).arg(b);
        case 0x02:
            return FrameMeaning::tr("read discrete inputs %1 x%2").arg(a).arg(b);
        case 0x03:
            return FrameMeaning::tr("read holding registers %1 x%2").arg(a).arg(b);
        case 0x04:
            return FrameMeaning::tr("read input registers %1 x%2").arg(a).arg(b);
        case 0x05: {
            // 0xFF00 reads as on and 0x0000 as off. Any other value is shown raw, e.g. 0x1234.
            const QString state = b == 0xFF00   ? FrameMeaning::tr("on")
                                  : b == 0x0000 ? FrameMeaning::tr("off")
                                                : QStringLiteral("0x") + hexDigits(b, 4);
            return FrameMeaning::tr("write coil %1 = %2").arg(a).arg(state);
        }
        case 0x06:
            return FrameMeaning::tr("write register %1 = %2").arg(a).arg(b);
        case 0x0F: {
            const QString text = FrameMeaning::tr("write coils %1 x%2").arg(a).arg(b);
            // The values start after the code, address, quantity and byte count, at offset 6, and
            // bitsOf takes at most `b` bits from them.
            if (pdu.size() < 7) return text;
            return text + QStringLiteral(": ") + valueList(a, bitsOf(&pdu[6], pdu.size() - 6, b), whole);
        }
        case 0x10: {
            const QString text = FrameMeaning::tr("write registers %1 x%2").arg(a).arg(b);
            // At least one full register (two bytes from offset 6) is needed before values are
            // listed.
            if (pdu.size() < 8) return text;
            return text + QStringLiteral(": ") + valueList(a, registersOf(&pdu[6], pdu.size() - 6), whole);
        }
        case 0x17: {
            const int c = field(pdu, 5);
            const int d = field(pdu, 7);
            // Function 0x17 needs all four fields, nine bytes; a shorter PDU shows only its code.
            if (d < 0) return functionText(fc);
            return FrameMeaning::tr("read registers %1 x%2, write %3 x%4").arg(a).arg(b).arg(c).arg(d);
        }
        default:
            return functionText(fc);
    }
}

QString answerMeaning(const std::vector<std::uint8_t>& pdu, const std::vector<std::uint8_t>* request,
                      bool whole) {
    if (pdu.empty()) return FrameMeaning::tr("no function code");
    const int fc = pdu[0];
    // A set high bit marks an exception reply, whose code is byte 1.
    if (fc & 0x80) {
        if (pdu.size() < 2) return functionText(fc);
        return FrameMeaning::tr("exception %1: %2").arg(pdu[1]).arg(FrameMeaning::exceptionName(pdu[1]));
    }
    // Addresses are given only when the request used the same function; otherwise the values are
    // listed bare.
    const bool sameFunction = request && !request->empty() && (*request)[0] == fc;
    // The address of the first value, as its request asked.
    const int first = sameFunction ? field(*request, 1) : -1;
    // The reply's byte count is clamped to the bytes actually present. For example, a count of 10
    // in an 8-byte PDU gives 6.
    const std::size_t data = pdu.size() >= 2 ? std::min<std::size_t>(pdu[1], pdu.size() - 2) : 0;
    switch (fc) {
        case 0x01:
        case 0x02:
            if (pdu.size() < 2) return functionText(fc);
            // The reply counts bytes; the request says how many of their bits are values.
            if (sameFunction && field(*request, 3) >= 0)
                return FrameMeaning::tr("%n values", nullptr, field(*request, 3)) + QStringLiteral(": ") +
                       valueList(first, bitsOf(pdu.data() + 2, data, field(*request, 3)), whole);
            // Without a matching request the bit count is unknown, so only the byte count is
            // shown.
            return FrameMeaning::tr("%1 bytes of bits").arg(pdu[1]);
        case 0x03:
        case 0x04:
        case 0x17: {
            if (pdu.size() < 2) return functionText(fc);
            // The count comes from the byte count, halved and rounded down (7 gives 3), even when
            // fewer bytes arrived.
            const QString count = FrameMeaning::tr("%n values", nullptr, pdu[1] / 2);
            if (data < 2) return count;
            return count + QStringLiteral(": ") + valueList(first, registersOf(pdu.data() + 2, data), whole);
        }
        case 0x05:
            if (field(pdu, 1) < 0) return functionText(fc);
            // The reply echoes the address at offset 1.
            return FrameMeaning::tr("coil %1 written").arg(field(pdu, 1));
        case 0x06:
            if (field(pdu, 1) < 0) return functionText(fc);
            return FrameMeaning::tr("register %1 written").arg(field(pdu, 1));
        case 0x0F:
            if (field(pdu, 3) < 0) return functionText(fc);
            // These replies echo the start address and the quantity.
            return FrameMeaning::tr("coils %1 x%2 written").arg(field(pdu, 1)).arg(field(pdu, 3));
        case 0x10:
            if (field(pdu, 3) < 0) return functionText(fc);
            return FrameMeaning::tr("registers %1 x%2 written").arg(field(pdu, 1)).arg(field(pdu, 3));
        default:
            return functionText(fc);
    }
}

// Why a frame was dropped, as far as the request it came after tells: a frame for
// another unit, an MBAP reply of another transaction, else a reply come too late.
QString droppedMeaning(const TraceEntry& entry, Framing framing, const TraceEntry* request) {
    // The line says why it dropped a frame (its detail); a trace without the reason
    // (0) is read from the frame and its request.
    switch (static_cast<DropReason>(entry.detail)) {
        case DropReason::Late:
            return FrameMeaning::tr("dropped: late reply");
        case DropReason::Repeat:
            return FrameMeaning::tr("dropped: repeated reply");
        case DropReason::Echo:
            return FrameMeaning::tr("dropped: own request heard back");
        case DropReason::OtherUnit:
            return FrameMeaning::tr("dropped: other unit");
        case DropReason::OtherMaster:
            return FrameMeaning::tr("dropped: another master's frame");
        case DropReason::Noise:
            return FrameMeaning::tr("dropped: noise");
        case DropReason::Stale:
            return FrameMeaning::tr("dropped: wrong transaction");
        case DropReason::Unknown:
            break;
    }
    // Inference checks the unit first, then the transaction. Either one being -1 skips that test.
    if (request && !entry.bytes.empty()) {
        const Adu got = aduOf(entry, framing);
        const Adu asked = aduOf(*request, framing);
        if (got.unit >= 0 && asked.unit >= 0 && got.unit != asked.unit)
            return FrameMeaning::tr("dropped: other unit");
        if (got.transaction >= 0 && asked.transaction >= 0 && got.transaction != asked.transaction)
            return FrameMeaning::tr("dropped: wrong transaction");
    }
    // The fallback when neither the reason nor the comparison points elsewhere.
    return FrameMeaning::tr("dropped: late reply");
}

}  // namespace

QString FrameMeaning::meaning(const TraceEntry& entry, Framing framing, const TraceEntry* request,
                              bool whole) {
    switch (static_cast<Outcome>(entry.outcome)) {
        case Outcome::Request:
            return requestMeaning(aduOf(entry, framing).pdu, whole);
        case Outcome::Answer: {
            const std::vector<std::uint8_t> requestPdu =
                request ? aduOf(*request, framing).pdu : std::vector<std::uint8_t>{};
            return answerMeaning(aduOf(entry, framing).pdu, request ? &requestPdu : nullptr, whole);
        }
        case Outcome::Exception: {
            int code = entry.detail;
            const Adu adu = aduOf(entry, framing);
            // A detail of 0 carries no code, so byte 1 of the PDU supplies it when present.
            if (code == 0 && adu.pdu.size() >= 2) code = adu.pdu[1];
            return tr("exception %1: %2").arg(code).arg(exceptionName(code));
        }
        case Outcome::Timeout:
            return tr("no answer within %1 ms").arg(entry.detail);
        case Outcome::CrcError:
            return tr("CRC error");
        case Outcome::WrongShape:
            return tr("wrong shape");
        case Outcome::Dropped:
            return droppedMeaning(entry, framing, request);
        case Outcome::LinkLost:
            return tr("link lost");
    }
    // Reached only for an outcome number outside the enumeration.
    return tr("outcome %1").arg(entry.outcome);
}

QString FrameMeaning::direction(const TraceEntry& entry) {
    // Nothing came: the row says so rather than "received".
    switch (static_cast<Outcome>(entry.outcome)) {
        case Outcome::Timeout:
            return tr("time-out");
        case Outcome::LinkLost:
            return tr("link lost");
        default:
            // Direction 0 is sent; any other value is received.
            return entry.direction == 0 ? tr("sent") : tr("received");
    }
}

QString FrameMeaning::origin(const TraceEntry& entry) {
    return origin(entry.origin, entry.peer);
}

QString FrameMeaning::origin(int number, const std::string& peer) {
    // The named constants are tested before the sign, so none of them is read as a program tool or
    // gateway client number.
    if (number == kAllOrigins) return tr("all");
    if (number == kEarlierClients) return tr("earlier clients");
    if (number == 0) return tr("program");
    if (number == kExplorerOrigin) return tr("registers");
    // Negative numbers are tools, shown positive: -3 gives "program tool 3".
    if (number < 0) return tr("program tool %1").arg(-number);
    if (peer.empty()) return tr("gateway client %1").arg(number);
    return tr("gateway client %1 (%2)").arg(number).arg(QString::fromStdString(peer));
}

QString FrameMeaning::detail(const TraceEntry& entry, Framing framing, const TraceEntry* request) {
    QString text = meaning(entry, framing, request, true);
    // The bytes come first as hex, with the full, unfolded meaning below them.
    if (!entry.bytes.empty()) text = hex(entry.bytes) + QLatin1Char('\n') + text;
    return text;
}

QDateTime FrameMeaning::wallTime(std::int64_t steadyMicros) {
    using namespace std::chrono;
    const std::int64_t now = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    // The age is measured on the steady clock and subtracted from the current wall time, with
    // sub-millisecond remainders cut. For example, an entry 2,500,400 µs old gives now minus 2500
    // ms.
    return QDateTime::currentDateTime().addMSecs(-((now - steadyMicros) / 1000));
}

QString FrameMeaning::timeOfDay(const QDateTime& at) {
    return at.toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString FrameMeaning::dateAndTime(const QDateTime& at) {
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString FrameMeaning::hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    QString text;
    // Each byte takes at most three characters: two digits and a space.
    text.reserve(static_cast<qsizetype>(bytes.size() * 3));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) text += QLatin1Char(' ');
        // The high nibble comes first, so {0x01, 0xAB} gives "01 AB".
        text += QLatin1Char(digits[bytes[i] >> 4]);
        text += QLatin1Char(digits[bytes[i] & 0x0F]);
    }
    return text;
}

QString FrameMeaning::milliseconds(std::int64_t micros) {
    // Tenths of a millisecond, cut toward zero, so a span never shows later than it is.
    const std::int64_t tenths = micros / 100;
    const std::int64_t whole = std::llabs(tenths);
    const QString sign = tenths < 0 ? QStringLiteral("-") : QString();
    return sign + QString::number(whole / 10) + QLatin1Char('.') + QString::number(whole % 10);
}

QString FrameMeaning::exceptionName(int code) {
    namespace x = wire::exception;
    // Codes outside the listed set, including 0, give "unknown code".
    switch (code) {
        case x::kIllegalFunction:
            return tr("illegal function");
        case x::kIllegalDataAddress:
            return tr("illegal data address");
        case x::kIllegalDataValue:
            return tr("illegal data value");
        case x::kServerDeviceFailure:
            return tr("server device failure");
        case x::kAcknowledge:
            return tr("acknowledge");
        case x::kServerDeviceBusy:
            return tr("server device busy");
        case x::kNegativeAcknowledge:
            return tr("negative acknowledge");
        case x::kMemoryParityError:
            return tr("memory parity error");
        case x::kGatewayPathUnavailable:
            return tr("gateway path unavailable");
        case x::kGatewayTargetNoResponse:
            return tr("gateway target device failed to respond");
        default:
            return tr("unknown code");
    }
}

QString FrameMeaning::missed(std::int64_t count) {
    // The count is narrowed to int for Qt's plural form.
    return tr("%n frames missed", nullptr, static_cast<int>(count));
}

}  // namespace traffic
