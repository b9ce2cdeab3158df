// The value formats byte for byte: each row is a value as the registers hold it and as
// the technician reads and types it, in every byte and word order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "explorer/ValueFormat.h"

namespace explorer {
namespace {

using Registers = std::vector<std::uint16_t>;

// One table row read both ways: registers holds the words in the order the device sends them, and
// text is both what formatValue must show and what parseValue must accept.
struct Case {
    Format format;
    Order order;
    Registers registers;
    const char* text;
};

// GoogleTest calls this PrintTo for a failing parameter, so a failure names format, order and text
// instead of dumping the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << formatName(c.format).toStdString() << ' ' << orderName(c.order).toStdString() << " \"" << c.text
        << '"';
}

class ValueFormatBoth : public testing::TestWithParam<Case> {};

// Shown from the registers, and the same text typed back gives the same registers.
TEST_P(ValueFormatBoth, ShowsAndParsesTheSameRegisters) {
    // The 64-bit rows show what each order does to the words: CDAB reverses the words of the whole
    // value, BADC swaps the two bytes inside each word and keeps their order, DCBA does both, and
    // ABCD keeps the big-endian layout. A 16-bit format ignores the order, and text keeps its
    // first character in the high byte even under DCBA.
    const Case& c = GetParam();
    // Checks the table first, so formatValue is never handed fewer registers than its format
    // takes.
    ASSERT_EQ(static_cast<std::size_t>(registersOf(c.format)), c.registers.size());
    // The match is exact, so the rows fix each spelling: nan, inf, -inf and -0 by name,
    // hexadecimal as 0x with four upper-case digits, binary in four groups of four, and large
    // doubles with an e+ exponent.
    EXPECT_EQ(formatValue(c.format, c.order, c.registers.data()).toStdString(), c.text);
    // Typing the shown text back must give no error and the very same registers, so formatValue
    // and parseValue are checked against each other as well as against the table.
    const Encoded e = parseValue(c.format, c.order, QString::fromUtf8(c.text));
    EXPECT_TRUE(e.error.isEmpty()) << e.error.toStdString();
    EXPECT_EQ(e.registers, c.registers);
}

// Values whose bytes were taken from Python's struct module (big-endian, then ordered).
INSTANTIATE_TEST_SUITE_P(
    Table, ValueFormatBoth,
    testing::Values(
        Case{Format::Unsigned16, Order::ABCD, {0xFFFF}, "65535"},
        Case{Format::Unsigned16, Order::DCBA, {0x0102}, "258"},  // a 16-bit value has no order
        Case{Format::Signed16, Order::ABCD, {0xFFFF}, "-1"},
        Case{Format::Signed16, Order::ABCD, {0x8000}, "-32768"},
        Case{Format::Signed16, Order::ABCD, {0x7FFF}, "32767"},
        Case{Format::Hex16, Order::ABCD, {0xFFFF}, "0xFFFF"},
        Case{Format::Hex16, Order::CDAB, {0x00AB}, "0x00AB"},
        Case{Format::Binary16, Order::ABCD, {0xF0F0}, "1111 0000 1111 0000"},
        Case{Format::Binary16, Order::ABCD, {0x0001}, "0000 0000 0000 0001"},
        Case{Format::Float32, Order::ABCD, {0x4049, 0x0FD0}, "3.14159"},
        Case{Format::Float32, Order::CDAB, {0x0FD0, 0x4049}, "3.14159"},
        Case{Format::Float32, Order::BADC, {0x4940, 0xD00F}, "3.14159"},
        Case{Format::Float32, Order::DCBA, {0xD00F, 0x4940}, "3.14159"},
        Case{Format::Float32, Order::ABCD, {0xC020, 0x0000}, "-2.5"},
        Case{Format::Float32, Order::CDAB, {0x0000, 0xC020}, "-2.5"},
        Case{Format::Float32, Order::BADC, {0x20C0, 0x0000}, "-2.5"},
        Case{Format::Float32, Order::DCBA, {0x0000, 0x20C0}, "-2.5"},
        Case{Format::Float32, Order::ABCD, {0x7FC0, 0x0000}, "nan"},
        Case{Format::Float32, Order::ABCD, {0x7F80, 0x0000}, "inf"},
        Case{Format::Float32, Order::CDAB, {0x0000, 0xFF80}, "-inf"},
        Case{Format::Float32, Order::ABCD, {0x3A83, 0x126F}, "0.001"},
        Case{Format::Float32, Order::ABCD, {0x47C3, 0x5000}, "100000"},
        Case{Format::Float32, Order::ABCD, {0x8000, 0x0000}, "-0"},
        Case{Format::Int32, Order::ABCD, {0xF8A4, 0x32EB}, "-123456789"},
        Case{Format::Int32, Order::CDAB, {0x32EB, 0xF8A4}, "-123456789"},
        Case{Format::Int32, Order::BADC, {0xA4F8, 0xEB32}, "-123456789"},
        Case{Format::Int32, Order::DCBA, {0xEB32, 0xA4F8}, "-123456789"},
        Case{Format::UInt32, Order::ABCD, {0xEE6B, 0x2800}, "4000000000"},
        Case{Format::UInt32, Order::CDAB, {0x2800, 0xEE6B}, "4000000000"},
        Case{Format::UInt32, Order::BADC, {0x6BEE, 0x0028}, "4000000000"},
        Case{Format::UInt32, Order::DCBA, {0x0028, 0x6BEE}, "4000000000"},
        Case{Format::Int64, Order::ABCD, {0xEEDD, 0xEF0B, 0x8216, 0x7EEB}, "-1234567890123456789"},
        Case{Format::Int64, Order::CDAB, {0x7EEB, 0x8216, 0xEF0B, 0xEEDD}, "-1234567890123456789"},
        Case{Format::Int64, Order::BADC, {0xDDEE, 0x0BEF, 0x1682, 0xEB7E}, "-1234567890123456789"},
        Case{Format::Int64, Order::DCBA, {0xEB7E, 0x1682, 0x0BEF, 0xDDEE}, "-1234567890123456789"},
        Case{Format::Int64, Order::ABCD, {0x7FFF, 0xFFFF, 0xFFFF, 0xFFFF}, "9223372036854775807"},
        Case{Format::Int64, Order::ABCD, {0x8000, 0x0000, 0x0000, 0x0000}, "-9223372036854775808"},
        Case{Format::Double, Order::ABCD, {0xC093, 0x4A45, 0x6D5C, 0xFAAD}, "-1234.5678"},
        Case{Format::Double, Order::CDAB, {0xFAAD, 0x6D5C, 0x4A45, 0xC093}, "-1234.5678"},
        Case{Format::Double, Order::BADC, {0x93C0, 0x454A, 0x5C6D, 0xADFA}, "-1234.5678"},
        Case{Format::Double, Order::DCBA, {0xADFA, 0x5C6D, 0x454A, 0x93C0}, "-1234.5678"},
        Case{Format::Double, Order::ABCD, {0x44DF, 0xE185, 0xCA57, 0xC517}, "6.02214076e+23"},
        Case{Format::Double, Order::DCBA, {0x17C5, 0x57CA, 0x85E1, 0xDF44}, "6.02214076e+23"},
        Case{Format::Text, Order::ABCD, {0x4142}, "AB"}, Case{Format::Text, Order::DCBA, {0x4100}, "A"}));

// Texts that are typed otherwise than they are shown, and what they give.
struct Typed {
    // Only the parse direction is checked for these, because the text differs from what
    // formatValue would show for the same registers.
    Format format;
    Order order;
    const char* text;
    Registers registers;
};

class ValueFormatTyped : public testing::TestWithParam<Typed> {};

TEST_P(ValueFormatTyped, GivesTheRegisters) {
    const Typed& t = GetParam();
    const Encoded e = parseValue(t.format, t.order, QString::fromUtf8(t.text));
    EXPECT_TRUE(e.error.isEmpty()) << e.error.toStdString();
    // Typed has no PrintTo, so the text is streamed to tell which row failed.
    EXPECT_EQ(e.registers, t.registers) << t.text;
}

// Accepted beyond the shown form: blanks around a number, a leading +, bare hex digits or an h
// suffix, _ and spaces in binary, a decimal comma. A signed -2 becomes its two's complement
// 0xFFFE; 20 binary digits pass because the top four are zeros; UInt32 65536 under CDAB puts the
// low word first; text pads an odd length with a zero byte, gives one zero register for an empty
// text, and stores UTF-8 input as one Latin-1 byte per character.
INSTANTIATE_TEST_SUITE_P(
    Table, ValueFormatTyped,
    testing::Values(Typed{Format::Unsigned16, Order::ABCD, " 42 ", {42}},
                    Typed{Format::Unsigned16, Order::ABCD, "+42", {42}},
                    Typed{Format::Signed16, Order::ABCD, "-2", {0xFFFE}},
                    Typed{Format::Hex16, Order::ABCD, "1f", {0x001F}},
                    Typed{Format::Hex16, Order::ABCD, "0x1F", {0x001F}},
                    Typed{Format::Hex16, Order::ABCD, "1Fh", {0x001F}},
                    Typed{Format::Binary16, Order::ABCD, "101", {0x0005}},
                    Typed{Format::Binary16, Order::ABCD, "0b1111_0000", {0x00F0}},
                    Typed{Format::Binary16, Order::ABCD, "0000 1111 0000 1111 0000", {0xF0F0}},
                    Typed{Format::Float32, Order::ABCD, "3,5", {0x4060, 0x0000}},
                    Typed{Format::Float32, Order::CDAB, "-inf", {0x0000, 0xFF80}},
                    Typed{Format::Float32, Order::ABCD, "1e-3", {0x3A83, 0x126F}},
                    Typed{Format::Int32, Order::ABCD, "-1", {0xFFFF, 0xFFFF}},
                    Typed{Format::UInt32, Order::CDAB, "65536", {0x0000, 0x0001}},
                    Typed{Format::Double, Order::ABCD, "1", {0x3FF0, 0x0000, 0x0000, 0x0000}},
                    Typed{Format::Text, Order::ABCD, "ABC", {0x4142, 0x4300}},
                    Typed{Format::Text, Order::ABCD, "", {0x0000}},
                    Typed{Format::Text, Order::ABCD, "\xC3\xA9t\xC3\xA9", {0xE974, 0xE900}}));  // "été"

// Texts refused, and the reason given.
struct Refused {
    Format format;
    const char* text;
    const char* error;
    // The register limit passed to parseValue; only the ABCDE row lowers it, to 2, which caps text
    // at 4 characters, two per register.
    int maxRegisters = 123;
};

class ValueFormatRefused : public testing::TestWithParam<Refused> {};

// A refused text must leave registers empty, not partly filled, so a caller can rely on either
// field.
TEST_P(ValueFormatRefused, SaysWhyAndGivesNoRegisters) {
    const Refused& r = GetParam();
    const Encoded e = parseValue(r.format, Order::ABCD, QString::fromUtf8(r.text), r.maxRegisters);
    EXPECT_EQ(e.error.toStdString(), r.error);
    EXPECT_TRUE(e.registers.empty());
}

// Range errors quote the text as typed, even 23 digits beyond every integer type, while texts that
// do not parse get a fixed reason: 1.5 is not a 16-bit integer, blanks alone are no value, a minus
// sign is not hexadecimal, a second comma makes 1,2,3 unreadable. Float 1e39 and double 1e309 are
// refused as too large rather than taken as inf.
INSTANTIATE_TEST_SUITE_P(
    Table, ValueFormatRefused,
    testing::Values(Refused{Format::Unsigned16, "70000", "value 70000 does not fit unsigned 16-bit"},
                    Refused{Format::Unsigned16, "-1", "value -1 does not fit unsigned 16-bit"},
                    Refused{Format::Unsigned16, "99999999999999999999999",
                            "value 99999999999999999999999 does not fit unsigned 16-bit"},
                    Refused{Format::Unsigned16, "12a", "not a number"},
                    Refused{Format::Unsigned16, "1.5", "not a number"},
                    Refused{Format::Unsigned16, "   ", "no value"},
                    Refused{Format::Signed16, "32768", "value 32768 does not fit signed 16-bit"},
                    Refused{Format::Signed16, "-32769", "value -32769 does not fit signed 16-bit"},
                    Refused{Format::Hex16, "0x10000", "value 0x10000 does not fit hexadecimal 16-bit"},
                    Refused{Format::Hex16, "0xG1", "not a hexadecimal number"},
                    Refused{Format::Hex16, "-1", "not a hexadecimal number"},
                    Refused{Format::Binary16, "1 0000 0000 0000 0000",
                            "value 1 0000 0000 0000 0000 does not fit binary 16-bit"},
                    Refused{Format::Binary16, "102", "not a binary number"},
                    Refused{Format::Int32, "2147483648", "value 2147483648 does not fit integer 32-bit"},
                    Refused{Format::Int32, "-2147483649", "value -2147483649 does not fit integer 32-bit"},
                    Refused{Format::UInt32, "4294967296", "value 4294967296 does not fit unsigned 32-bit"},
                    Refused{Format::UInt32, "-5", "value -5 does not fit unsigned 32-bit"},
                    Refused{Format::Int64, "9223372036854775808",
                            "value 9223372036854775808 does not fit integer 64-bit"},
                    Refused{Format::Float32, "1e39", "value 1e39 does not fit float 32-bit"},
                    Refused{Format::Float32, "pi", "not a number"},
                    Refused{Format::Float32, "1,2,3", "not a number"},
                    Refused{Format::Double, "1e309", "value 1e309 does not fit double 64-bit"},
                    Refused{Format::Text, "ABCDE", "text longer than 4 characters", 2},
                    Refused{Format::Text, "\xE2\x82\xAC", "character \xE2\x82\xAC is not Latin-1"}));

// Every float shown reads back as the very same bits (the shortest text is not a rounded one).
TEST(ValueFormat, FloatTextReadsBackAsTheSameBits) {
    // Each pattern is split high word first, as ABCD lays it out, then shown and parsed back;
    // equal registers prove the shown text loses no bit of the pattern.
    for (const std::uint32_t bits :
         {0x3DCCCCCDu, 0x00000001u, 0x7F7FFFFFu, 0x33D6BF95u, 0x4B189680u, 0xC7F1205Cu}) {
        const std::uint16_t registers[2] = {static_cast<std::uint16_t>(bits >> 16),
                                            static_cast<std::uint16_t>(bits)};
        const QString text = formatValue(Format::Float32, Order::ABCD, registers);
        const Encoded back = parseValue(Format::Float32, Order::ABCD, text);
        ASSERT_TRUE(back.error.isEmpty()) << text.toStdString();
        EXPECT_EQ(back.registers, (Registers{registers[0], registers[1]})) << text.toStdString();
    }
}

// Text shows control characters as a middle dot and NULs as nothing.
TEST(ValueFormat, TextShowsControlCharactersAsDots) {
    // The high byte comes first, so this register holds a tab then A, shown as a middle dot then
    // A.
    const std::uint16_t tab = 0x0941;
    EXPECT_EQ(formatValue(Format::Text, Order::ABCD, &tab), QString::fromUtf8("\xC2\xB7"
                                                                              "A"));
    // A register of two NULs shows as an empty string, not as dots like other control characters.
    const std::uint16_t nul = 0x0000;
    EXPECT_EQ(formatValue(Format::Text, Order::ABCD, &nul), QString());
}

// With oneBased the address gets the function's prefix digit (0 coils, 1 discrete inputs, 3 input
// registers, 4 holding registers) before the address plus one padded to four digits: 400 under
// function 3 gives 4 and 0401, so 40401.
struct AddressCase {
    int function;
    int address;
    bool oneBased;
    const char* text;
};

class AddressText : public testing::TestWithParam<AddressCase> {};

TEST_P(AddressText, ShowsTheAddress) {
    const AddressCase& a = GetParam();
    EXPECT_EQ(addressText(a.function, a.address, a.oneBased).toStdString(), a.text);
}

// Past four digits the number simply grows: 9999 plus one is 10000, giving 410000, and 65535 gives
// 465536; without oneBased the address is shown bare, even for coils.
INSTANTIATE_TEST_SUITE_P(Table, AddressText,
                         testing::Values(AddressCase{3, 400, false, "400"},
                                         AddressCase{3, 400, true, "40401"}, AddressCase{4, 0, true, "30001"},
                                         AddressCase{2, 9, true, "10010"}, AddressCase{1, 99, true, "00100"},
                                         AddressCase{3, 9998, true, "49999"},
                                         AddressCase{3, 9999, true, "410000"},
                                         AddressCase{3, 65535, true, "465536"},
                                         AddressCase{1, 65535, false, "65535"}));

// Sixteen-bit formats take one register, 32-bit ones two and 64-bit ones four; text counts one,
// though parseValue gives more for a longer text.
TEST(ValueFormat, RegistersOfEachFormat) {
    EXPECT_EQ(registersOf(Format::Hex16), 1);
    EXPECT_EQ(registersOf(Format::Text), 1);
    EXPECT_EQ(registersOf(Format::Float32), 2);
    EXPECT_EQ(registersOf(Format::UInt32), 2);
    EXPECT_EQ(registersOf(Format::Double), 4);
    EXPECT_EQ(registersOf(Format::Int64), 4);
}

}  // namespace
}  // namespace explorer
