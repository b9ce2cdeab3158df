/*
 * Converts between the registers of one value and its text, in both directions, for each Format
 * and Order. On the way out, formatValue collects the value's bytes with fromRegisters, reads them
 * as one big-endian number with valueOf, and then narrows or bit-casts that number to the wanted
 * type. On the way in, parseValue parses and range-checks the text; registersFor lays the number's
 * bytes out big-endian and toRegisters reorders them into registers. toRegisters and fromRegisters
 * mirror each other, so registers written with one Order and read back with the same Order give
 * the same bits. Text skips numbers altogether and packs two Latin-1 characters into each
 * register, high byte first.
 */
#include "ValueFormat.h"

#include <QCoreApplication>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace explorer {

namespace {

// The context of this file's translated texts.
class ValueFormat {
    Q_DECLARE_TR_FUNCTIONS(ValueFormat)
};

// The value's bytes, most significant first, as the registers in `order` hold them.
// `bytes` is 2 * `count` long.
void toRegisters(Order order, const std::uint8_t* bytes, int count, std::uint16_t* registers) {
    // CDAB and DCBA reverse the order of the words, and BADC and DCBA swap the bytes inside each
    // word. For example, with count 2 and bytes A B C D, CDAB maps i=0 to word 1, so R0 = C D and
    // R1 = A B.
    const bool wordsSwapped = order == Order::CDAB || order == Order::DCBA;
    const bool bytesSwapped = order == Order::BADC || order == Order::DCBA;
    for (int i = 0; i < count; ++i) {
        const int word = wordsSwapped ? count - 1 - i : i;
        std::uint8_t high = bytes[2 * word];
        std::uint8_t low = bytes[2 * word + 1];
        if (bytesSwapped) std::swap(high, low);
        registers[i] = static_cast<std::uint16_t>(high << 8 | low);
    }
}

// The inverse: the value's bytes, most significant first, from `count` registers.
void fromRegisters(Order order, const std::uint16_t* registers, int count, std::uint8_t* bytes) {
    const bool wordsSwapped = order == Order::CDAB || order == Order::DCBA;
    const bool bytesSwapped = order == Order::BADC || order == Order::DCBA;
    for (int i = 0; i < count; ++i) {
        // This mirrors toRegisters step for step: register i goes back to the byte pair of the
        // same word, so both swaps undo themselves.
        const int word = wordsSwapped ? count - 1 - i : i;
        std::uint8_t high = static_cast<std::uint8_t>(registers[i] >> 8);
        std::uint8_t low = static_cast<std::uint8_t>(registers[i]);
        if (bytesSwapped) std::swap(high, low);
        bytes[2 * word] = high;
        bytes[2 * word + 1] = low;
    }
}

std::uint64_t bigEndian(const std::uint8_t* bytes, int size) {
    std::uint64_t v = 0;
    // Reads the first `size` bytes as one unsigned big-endian number; size is at most 8, so no
    // byte is shifted out. For example, bytes 12 34 give 0x1234.
    for (int i = 0; i < size; ++i) v = v << 8 | bytes[i];
    return v;
}

std::uint64_t valueOf(Order order, const std::uint16_t* registers, int count) {
    // Zeroed, and only the first 2 * count bytes are filled and read.
    std::array<std::uint8_t, 8> bytes{};
    fromRegisters(order, registers, count, bytes.data());
    return bigEndian(bytes.data(), 2 * count);
}

std::vector<std::uint16_t> registersFor(Order order, std::uint64_t value, int count) {
    // At most four registers: a 64-bit value (which also tells GCC's -O3 that `bytes` is
    // never read past what was written).
    if (count < 1 || count > 4) return {};
    std::array<std::uint8_t, 8> bytes{};
    // Fills from the last byte backwards, taking the lowest 8 bits each time, so the low 2 * count
    // bytes of the value land big-endian and any higher bits are dropped. 0x12345678 with count 2
    // gives 12 34 56 78, and -1 cast to 64 bits with count 1 gives FF FF.
    for (int i = 2 * count - 1; i >= 0; --i, value >>= 8) bytes[static_cast<std::size_t>(i)] = value & 0xFF;
    std::vector<std::uint16_t> registers(static_cast<std::size_t>(count));
    toRegisters(order, bytes.data(), count, registers.data());
    return registers;
}

// The shortest text that reads back as the same float or double, in plain digits while
// that stays readable ("0.001", "123456") and in exponent form beyond ("1.5e+20").
template <class F>
QString floatText(F value) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buf[64];
    // With no precision given, to_chars writes the shortest digits that read back as the same
    // value; the scientific form always has one digit before the point, and the plain form below
    // is rebuilt from it.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string sci(buf, r.ptr);  // "-1.2345e+02"
    const std::size_t e = sci.find('e');
    // Takes the exponent after the 'e', sign included, while digits collects the mantissa without
    // its sign or point: "1.2345e+02" gives exponent 2 and digits "12345".
    const int exponent = std::stoi(sci.substr(e + 1));
    const bool negative = sci[0] == '-';
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i)
        if (sci[i] != '.') digits += sci[i];
    // Past this many integer digits, or below an exponent of -5, the scientific text is returned
    // as it is. For a float (max_digits10 9) that means exponents of 11 and up, and for a double
    // (17) exponents of 19 and up.
    constexpr int kMostPlainDigits = std::numeric_limits<F>::max_digits10 + 2;
    if (exponent < -5 || exponent >= kMostPlainDigits) return QString::fromLatin1(sci.data(), sci.size());
    std::string plain;
    // The three shapes: exponent -3 with digits "1" gives "0.001"; exponent 3 with digits "15"
    // only needs zeros appended, giving "1500"; exponent 2 with digits "12345" splits into
    // "123.45".
    if (exponent < 0) {
        plain = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
        plain = digits + std::string(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
    } else {
        plain = digits.substr(0, static_cast<std::size_t>(exponent) + 1) + "." +
                digits.substr(static_cast<std::size_t>(exponent) + 1);
    }
    // The sign was left out of digits, so it is put back in front at the end.
    if (negative) plain.insert(0, 1, '-');
    return QString::fromLatin1(plain.data(), static_cast<qsizetype>(plain.size()));
}

QChar shownCharacter(std::uint8_t c) {
    // C0 controls, DEL and the C1 range 0x80 to 0x9F show as a middle dot; every other byte shows
    // as its Latin-1 character.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return QChar(0x00B7);  // a middle dot
    return QChar(c);
}

// An empty register list together with a message is the failure shape returned by every parser
// here.
Encoded failed(const QString& why) {
    return {{}, why};
}

Encoded doesNotFit(Format format, const QString& text) {
    return failed(ValueFormat::tr("value %1 does not fit %2").arg(text, formatName(format)));
}

// A number in decimal (a whole one for an integer type), a leading "+" allowed; false
// when the text is none.
template <class N>
bool parseDecimal(const std::string& text, N& value, bool& outOfRange) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars accepts no leading plus, so it is skipped here; a lone "+" leaves an empty range,
    // and the first != last test then fails it.
    if (first != last && *first == '+') ++first;
    const auto r = std::from_chars(first, last, value);
    // A value counts as out of range only when the whole text is a number too large for N;
    // "99999999999999999999x" stops before its end, so it is reported as not a number.
    outOfRange = r.ec == std::errc::result_out_of_range && r.ptr == last;
    return r.ec == std::errc() && r.ptr == last && first != last;
}

// A number in decimal: a decimal comma is taken as a point.
template <class F>
bool parseFloating(std::string text, F& value, bool& outOfRange) {
    // A single comma is taken as the decimal point only when the text has no point: "3,5" reads as
    // 3.5, while "1,000.5" and "1,000,5" are left as they are and fail in parseDecimal.
    if (text.find('.') == std::string::npos) {
        const std::size_t comma = text.find(',');
        if (comma != std::string::npos && text.find(',', comma + 1) == std::string::npos) text[comma] = '.';
    }
    return parseDecimal(text, value, outOfRange);
}

// A number in the range [least, most] as the registers of `format`.
Encoded integerRegisters(Format format, Order order, const QString& shown, const std::string& text,
                         std::int64_t least, std::uint64_t most) {
    const int count = registersOf(format);
    bool outOfRange = false;
    // Text with a minus sign is parsed as int64_t and checked against `least`; anything else is
    // parsed as uint64_t and checked against `most`, so neither sign loses range. A negative value
    // keeps its two's-complement bits, cut to count registers: -2 for Int32 gives FFFF FFFE under
    // ABCD.
    if (!text.empty() && text[0] == '-') {
        std::int64_t v = 0;
        if (!parseDecimal(text, v, outOfRange))
            return outOfRange ? doesNotFit(format, shown) : failed(ValueFormat::tr("not a number"));
        if (v < least) return doesNotFit(format, shown);
        return {registersFor(order, static_cast<std::uint64_t>(v), count), {}};
    }
    std::uint64_t v = 0;
    if (!parseDecimal(text, v, outOfRange))
        return outOfRange ? doesNotFit(format, shown) : failed(ValueFormat::tr("not a number"));
    // For example, "70000" for Unsigned16 parses but is above 0xFFFF, so it fails as not fitting,
    // as does a value beyond 64 bits through outOfRange.
    if (v > most) return doesNotFit(format, shown);
    return {registersFor(order, v, count), {}};
}

Encoded hexRegister(const QString& shown, std::string text) {
    // The "0x" prefix is stripped only when digits follow it, and a trailing "h" is stripped only
    // otherwise. "0x1F", "1F" and "1Fh" all reach from_chars as "1F"; a bare "0x" keeps its 'x',
    // so parsing stops short of the end.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.erase(0, 2);
    } else if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) {
        text.pop_back();
    }
    std::uint64_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    // The text must be hex digits all the way to its end; an overflow of 64 bits still counts as a
    // hexadecimal number, only too large, just like "10000" above 0xFFFF.
    if (text.empty() || r.ptr != text.data() + text.size() ||
        (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
        return failed(ValueFormat::tr("not a hexadecimal number"));
    if (r.ec == std::errc::result_out_of_range || v > 0xFFFF) return doesNotFit(Format::Hex16, shown);
    return {{static_cast<std::uint16_t>(v)}, {}};
}

Encoded binaryRegister(const QString& shown, std::string text) {
    // Blanks and underscores are dropped wherever they are, so the grouped text that formatValue
    // writes ("1111 0000 1111 0000") parses back.
    std::erase_if(text, [](char c) { return c == ' ' || c == '_'; });
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) text.erase(0, 2);
    if (text.empty() || text.find_first_not_of("01") != std::string::npos)
        return failed(ValueFormat::tr("not a binary number"));
    const std::size_t first = text.find('1');
    // Only the span from the first 1 to the end must fit in 16 digits, so twenty zeros followed by
    // "101" gives 5; a text of only zeros leaves first at npos and gives 0.
    if (first != std::string::npos && text.size() - first > 16) return doesNotFit(Format::Binary16, shown);
    std::uint32_t v = 0;
    // The mask keeps v within 16 bits as it shifts; after the check above, it never removes a 1.
    for (char c : text) v = (v << 1 | static_cast<std::uint32_t>(c - '0')) & 0xFFFFu;
    return {{static_cast<std::uint16_t>(v)}, {}};
}

Encoded textRegisters(const QString& text, int maxRegisters) {
    // Two characters fit in each register, so the limit in characters is twice maxRegisters;
    // size() counts UTF-16 units.
    const qsizetype most = static_cast<qsizetype>(maxRegisters) * 2;
    if (text.size() > most) return failed(ValueFormat::tr("text longer than %1 characters").arg(most));
    std::vector<std::uint8_t> bytes;
    for (const QChar c : text) {
        if (c.unicode() > 0xFF) return failed(ValueFormat::tr("character %1 is not Latin-1").arg(c));
        bytes.push_back(static_cast<std::uint8_t>(c.unicode()));
    }
    // Pads the bytes to whole registers. "ABC" gets one NUL, giving 0x4142 0x4300; an empty text
    // gets one NUL here and a second one below, giving a single register 0x0000; "AB" needs no
    // padding.
    if (bytes.empty() || bytes.size() % 2 != 0) bytes.push_back(0);
    if (bytes.size() % 2 != 0) bytes.push_back(0);
    std::vector<std::uint16_t> registers;
    for (std::size_t i = 0; i < bytes.size(); i += 2)
        registers.push_back(static_cast<std::uint16_t>(bytes[i] << 8 | bytes[i + 1]));
    return {std::move(registers), {}};
}

}  // namespace

// Text counts as one register here, which is what formatValue reads for it; parseValue can return
// more registers for a longer text.
int registersOf(Format format) {
    switch (format) {
        case Format::Int32:
        case Format::UInt32:
        case Format::Float32:
            return 2;
        case Format::Int64:
        case Format::Double:
            return 4;
        case Format::Unsigned16:
        case Format::Signed16:
        case Format::Hex16:
        case Format::Binary16:
        case Format::Text:
            break;
    }
    return 1;
}

QString formatValue(Format format, Order order, const std::uint16_t* registers) {
    // Only the 16-bit and Text cases stop at this first register; the other formats read two or
    // four registers from the pointer.
    const std::uint16_t r = registers[0];
    switch (format) {
        case Format::Unsigned16:
            return QString::number(r);
        case Format::Signed16:
            return QString::number(static_cast<std::int16_t>(r));
        case Format::Hex16:
            // arg pads to four lowercase hex digits, toUpper raises both the digits and the x, and
            // replace lowers the prefix again: 255 gives "0x00FF".
            return QStringLiteral("0x%1")
                .arg(r, 4, 16, QLatin1Char('0'))
                .toUpper()
                .replace(QLatin1String("0X"), QLatin1String("0x"));
        case Format::Binary16: {
            QString bits;
            for (int i = 15; i >= 0; --i) {
                bits += QLatin1Char(((r >> i) & 1) != 0 ? '1' : '0');
                // A space goes after bits 12, 8 and 4, grouping the 16 bits in fours with none
                // after the last group.
                if (i % 4 == 0 && i > 0) bits += QLatin1Char(' ');
            }
            return bits;
        }
        case Format::Int32:
            // valueOf returns the bytes as an unsigned number, and the narrowing cast reads its
            // low 32 bits as signed, so FFFF FFFE under ABCD shows -2. Float32 and Double bit-cast
            // the same bits instead.
            return QString::number(static_cast<std::int32_t>(valueOf(order, registers, 2)));
        case Format::UInt32:
            return QString::number(static_cast<std::uint32_t>(valueOf(order, registers, 2)));
        case Format::Float32:
            return floatText(std::bit_cast<float>(static_cast<std::uint32_t>(valueOf(order, registers, 2))));
        case Format::Int64:
            return QString::number(static_cast<qint64>(valueOf(order, registers, 4)));
        case Format::Double:
            return floatText(std::bit_cast<double>(valueOf(order, registers, 4)));
        case Format::Text: {
            QString text;
            for (const std::uint8_t c : {static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(r)})
                if (c != 0) text += shownCharacter(c);
            return text;
        }
    }
    return {};
}

Encoded parseValue(Format format, Order order, const QString& text, int maxRegisters) {
    if (format == Format::Text) return textRegisters(text, maxRegisters);
    // Without this, BADC or DCBA would swap the two bytes of a 16-bit value.
    if (registersOf(format) == 1) order = Order::ABCD;  // one register: no order to apply
    // Text has already returned above without trimming, so it keeps its spaces; every number is
    // trimmed here, and the trimmed text is also what the error messages quote.
    const QString shown = text.trimmed();
    if (shown.isEmpty()) return failed(ValueFormat::tr("no value"));
    // toStdString gives UTF-8, so a non-ASCII character just makes the text not a number.
    const std::string plain = shown.toStdString();
    switch (format) {
        case Format::Unsigned16:
            return integerRegisters(format, order, shown, plain, 0, 0xFFFF);
        case Format::Signed16:
            // A non-negative Signed16 is checked against 0x7FFF on the unsigned path and a
            // negative one against -0x8000 on the signed path; the other bound in each call is
            // never used.
            if (!plain.empty() && plain[0] != '-')
                return integerRegisters(format, order, shown, plain, 0, 0x7FFF);
            return integerRegisters(format, order, shown, plain, -0x8000, 0);
        case Format::Hex16:
            return hexRegister(shown, plain);
        case Format::Binary16:
            return binaryRegister(shown, plain);
        case Format::Int32:
            return integerRegisters(format, order, shown, plain, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max());
        case Format::UInt32:
            return integerRegisters(format, order, shown, plain, 0,
                                    std::numeric_limits<std::uint32_t>::max());
        case Format::Int64:
            return integerRegisters(format, order, shown, plain, std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max());
        case Format::Float32: {
            float v = 0;
            bool outOfRange = false;
            // A number too large for the type, such as "1e40" for Float32, is out of range and
            // fails as not fitting; otherwise the float's bit pattern becomes the registers.
            if (!parseFloating(plain, v, outOfRange))
                return outOfRange ? doesNotFit(format, shown) : failed(ValueFormat::tr("not a number"));
            return {registersFor(order, std::bit_cast<std::uint32_t>(v), 2), {}};
        }
        case Format::Double: {
            double v = 0;
            bool outOfRange = false;
            if (!parseFloating(plain, v, outOfRange))
                return outOfRange ? doesNotFit(format, shown) : failed(ValueFormat::tr("not a number"));
            return {registersFor(order, std::bit_cast<std::uint64_t>(v), 4), {}};
        }
        case Format::Text:
            break;
    }
    return failed(ValueFormat::tr("not a number"));
}

QString addressText(int function, int address, bool oneBased) {
    if (!oneBased) return QString::number(address);
    // Function 1 maps to table digit 0, 2 to 1 and 4 to 3, while 3 and any other number map to 4.
    // Address 400 under function 3 gives number 401, padded to "0401", so the result is "40401".
    int table = 4;
    switch (function) {
        case 1:
            table = 0;
            break;
        case 2:
            table = 1;
            break;
        case 4:
            table = 3;
            break;
        default:
            break;
    }
    const int number = address + 1;
    return QString::number(table) +
           QStringLiteral("%1").arg(number, number <= 9999 ? 4 : 5, 10, QLatin1Char('0'));
}

QString formatName(Format format) {
    switch (format) {
        case Format::Unsigned16:
            return ValueFormat::tr("unsigned 16-bit");
        case Format::Signed16:
            return ValueFormat::tr("signed 16-bit");
        case Format::Hex16:
            return ValueFormat::tr("hexadecimal 16-bit");
        case Format::Binary16:
            return ValueFormat::tr("binary 16-bit");
        case Format::Int32:
            return ValueFormat::tr("integer 32-bit");
        case Format::UInt32:
            return ValueFormat::tr("unsigned 32-bit");
        case Format::Float32:
            return ValueFormat::tr("float 32-bit");
        case Format::Int64:
            return ValueFormat::tr("integer 64-bit");
        case Format::Double:
            return ValueFormat::tr("double 64-bit");
        case Format::Text:
            return ValueFormat::tr("text");
    }
    return {};
}

QString orderName(Order order) {
    switch (order) {
        case Order::ABCD:
            return QStringLiteral("ABCD");
        case Order::CDAB:
            return QStringLiteral("CDAB");
        case Order::BADC:
            return QStringLiteral("BADC");
        case Order::DCBA:
            return QStringLiteral("DCBA");
    }
    return {};
}

}  // namespace explorer
