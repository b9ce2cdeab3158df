/*
 * Checks integerFromText on accepted and rejected text, and decimalText on 32- and 64-bit values.
 * Accepted text is decimal with an optional sign, or hex after $, x, X or 0x, with leading spaces
 * only; rejected text must throw automation::Error whose message quotes the text.
 */
#include <gtest/gtest.h>

#include "automation/Error.h"
#include "automation/IntegerText.h"

using automation::integerFromText;

namespace {

struct Accepted {
    const char* text;
    std::int32_t value;
};

class AcceptedText : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedText, GivesItsValue) {
    EXPECT_EQ(integerFromText(GetParam().text), GetParam().value);
}

// Hex is read as 32 unsigned bits and kept as their signed pattern: $FFFFFFFF is 4294967295, minus
// 2^32 gives -1, and $80000000 gives INT32_MIN; leading zeros as in 0x00000000FF add no width.
INSTANTIATE_TEST_SUITE_P(Cases, AcceptedText,
                         ::testing::Values(Accepted{"0", 0}, Accepted{"1", 1}, Accepted{"  3", 3},
                                           Accepted{"+7", 7}, Accepted{"-5", -5}, Accepted{" -12", -12},
                                           Accepted{"007", 7}, Accepted{"2147483647", 2147483647},
                                           Accepted{"-2147483648", INT32_MIN}, Accepted{"$10", 16},
                                           Accepted{"x1f", 31}, Accepted{"X1F", 31}, Accepted{"0x1F", 31},
                                           Accepted{"0Xff", 255}, Accepted{"  $A", 10},
                                           Accepted{"$FFFFFFFF", -1}, Accepted{"0xffffffff", -1},
                                           Accepted{"$80000000", INT32_MIN}, Accepted{"0x00000000FF", 255},
                                           Accepted{"0", 0}));

class RejectedText : public ::testing::TestWithParam<const char*> {};

TEST_P(RejectedText, FailsNamingTheText) {
    std::string text = GetParam();
    try {
        integerFromText(text);
        // Reached only when no Error was thrown.
        FAIL() << "accepted '" << text << "'";
    } catch (const automation::Error& e) {
        EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid integer value");
    }
}

// Trailing space, tabs, a sign before a hex prefix, decimal beyond the 32-bit range, fractions,
// exponents and non-ASCII digits are all rejected, while hex up to 32 bits is accepted.
INSTANTIATE_TEST_SUITE_P(Cases, RejectedText,
                         ::testing::Values("", " ", "1 ", "\t1", "1\t", "-$10", "+0x10", "$", "0x", "x",
                                           "2147483648", "-2147483649", "99999999999", "$100000000", "7.5",
                                           "7,5", "1e3", "--1", "+", "-", "abc", "12a",
                                           "\xd9\xa3",      // ARABIC-INDIC DIGIT THREE
                                           "\xef\xbc\x91",  // FULLWIDTH DIGIT ONE
                                           "0b101", " + 1"));

// Minus is written only for negatives, with no grouping: 1000000 stays seven digits.
TEST(DecimalText, PlainDigitsWithMinus) {
    EXPECT_EQ(automation::decimalText(0), "0");
    EXPECT_EQ(automation::decimalText(72), "72");
    EXPECT_EQ(automation::decimalText(-5), "-5");
    EXPECT_EQ(automation::decimalText(INT32_MIN), "-2147483648");
    EXPECT_EQ(automation::decimalText(1000000), "1000000");
    // The widest values fill the buffer the digits are written into.
    EXPECT_EQ(automation::decimalText(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(automation::decimalText(INT64_MAX), "9223372036854775807");
}

}  // namespace
