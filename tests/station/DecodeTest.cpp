// Decoding of the result arrays: the volume, every field from its register, the
// conversion rules and the error texts. Addresses and element numbers are written out
// here as literals on purpose, not taken from the program's register map.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "automation/Error.h"
#include "automation/Variant.h"
#include "modbus/ComponentCalls.h"
#include "station/Decode.h"
#include "station/Station.h"

using automation::Variant;
using station::ResultArrays;
using station::StationSnapshot;

namespace {

// Element k holds base + k, so integers(17, 1000) gives 1000 at element 0 and 1016 at element 16,
// which the fixtures read as holding register 400 + k.
std::vector<Variant> integers(int count, std::int32_t base) {
    std::vector<Variant> v;
    for (int k = 0; k < count; ++k) v.emplace_back(base + k);
    return v;
}

// Every element is the same boolean; no coil differs until a test swaps one in with with().
std::vector<Variant> flags(int count, bool value = false) {
    return std::vector<Variant>(count, Variant(value));
}

// Arrays of the lengths a slave delivers: holding register 400+k holds 1000+k, input
// register 100+k holds 2000+k, coils and inputs clear.
ResultArrays wellFormed() {
    // The volume halves also arrive on their own as one-element arrays, 3001 and 3002. They differ
    // from input registers 101 and 102 (2001, 2002), so a test can tell which source fed VolumeLsr
    // and VolumeMsr.
    ResultArrays r;
    r.OutputRegisters = integers(17, 1000);
    r.OutputStatus = flags(16);
    r.InputRegisters = integers(10, 2000);
    r.InputStatus = flags(8);
    r.LsrRegister = std::vector<Variant>{Variant(3001)};
    r.MsrRegister = std::vector<Variant>{Variant(3002)};
    return r;
}

// The vector is taken by value and returned changed, so nested calls stack their replacements on
// one copy. k must be below the vector's size, because operator[] does not check it.
std::vector<Variant> with(std::vector<Variant> v, std::size_t k, Variant value) {
    v[k] = std::move(value);
    return v;
}

// Answers the text of the automation::Error that decode throws, or "(no error)" when decoding
// succeeds. Any other exception type is not caught here and reaches the test as a failure.
std::string decodeError(const ResultArrays& r) {
    try {
        station::decode(r);
    } catch (const automation::Error& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

// low goes to input register 101 (element 1), high to 102 (element 2), and volume is the expected
// decoded field.
struct VolumeCase {
    std::int64_t low, high;
    std::int32_t volume;
};

class VolumeComposition : public ::testing::TestWithParam<VolumeCase> {};

// The case is fed through station::decode rather than composeVolume, so it also shows which array
// elements the decoder takes the halves from.
TEST_P(VolumeComposition, SumOverTenRoundedHalfToEven) {
    const auto& c = GetParam();
    // Through the decoder, from input registers 101 and 102 (elements 1 and 2).
    ResultArrays r = wellFormed();
    // All other input registers are zero, so only elements 1 and 2 affect Volume.
    auto regs = integers(10, 0);
    regs[1] = Variant(c.low);
    regs[2] = Variant(c.high);
    r.InputRegisters = regs;
    EXPECT_EQ(station::decode(r).Volume, c.volume) << c.low << ", " << c.high;
}

// Each case is (low + 65536 * high) / 10, rounded half to even. For example, 15 gives 1.5, which
// becomes 2, and 25 gives 2.5, which also becomes 2. With {0, 1}, 65536 / 10 = 6553.6, which
// rounds to 6554. With (1 << 32) + 25, only the low 32 bits (25) remain, so the quotient is 2.5,
// which rounds to 2.
INSTANTIATE_TEST_SUITE_P(
    Pairs, VolumeComposition,
    ::testing::Values(VolumeCase{0, 0, 0}, VolumeCase{5, 0, 0}, VolumeCase{15, 0, 2}, VolumeCase{25, 0, 2},
                      VolumeCase{35, 0, 4}, VolumeCase{0, 1, 6554}, VolumeCase{65535, 0, 6554},
                      // 4294967295 / 10 = 429496729.5, halfway: the even neighbour.
                      VolumeCase{65535, 65535, 429496730},
                      // 65536 * 65535 + 65525 = 4294967285 -> 429496728.5 -> even 429496728
                      VolumeCase{65525, 65535, 429496728},
                      // Signed registers: -65537 / 10 = -6553.7; -0.5 and -1.5 go to the even one.
                      VolumeCase{-1, -1, -6554}, VolumeCase{-5, 0, 0}, VolumeCase{-15, 0, -2},
                      /* -214751641.6 */ VolumeCase{-32768, -32768, -214751642},
                      // Wider than 32 bits: each register keeps its low 32 bits first.
                      VolumeCase{(std::int64_t{1} << 32) + 25, 0, 2},
                      VolumeCase{0, (std::int64_t{7} << 32) + 1, 6554}));

// composeVolume is called directly with plain integers and with variants; each argument is
// converted on its own before the sum is formed.
TEST(VolumeComposition, LargestWordsGiveAFieldThatFits) {
    // Every pair of 16-bit values: the extremes stay inside a 32-bit signed field.
    EXPECT_EQ(station::composeVolume(65535, 65535), 429496730);
    // 32767 * 65536 = 2147418112, the largest high word that keeps the sum positive in 32 bits,
    // and the quotient is well inside the field.
    EXPECT_EQ(station::composeVolume(0, 32767), 214741811);          // 2147418112 / 10 = 214741811.2
    // A double element is rounded half to even before it enters the sum: 2.5 becomes 2, so the sum
    // is 2 and 0.2 rounds to 0.
    EXPECT_EQ(station::composeVolume(Variant(2.5), Variant(0)), 0);  // 2.5 -> 2 first, then 0.2 -> 0
    // An empty variant counts as 0 for the high word. 15.5 rounds to 16, and 16 / 10 = 1.6 rounds
    // to 2.
    EXPECT_EQ(station::composeVolume(Variant(15.5), Variant()), 2);  // 15.5 -> 16, 1.6 -> 2
}

// Unlike 16-bit words, full int32 values multiplied by 65536 leave the 32-bit range, so the
// expected figure is recomputed here with 64-bit arithmetic.
TEST(VolumeComposition, ExtremeIntegersDoNotOverflow) {
    // Registers delivered as full 32-bit values: the sum needs 64 bits; the low 32 bits
    // of the rounded quotient are stored.
    const std::int64_t max = INT32_MAX, min = INT32_MIN;
    // This lambda is a reference written separately from the decoder. It forms the sum in 64 bits,
    // lets / and % truncate toward zero, then corrects the quotient to half-even rounding.
    auto expected = [](std::int64_t l, std::int64_t m) {
        std::int64_t s = l + 65536 * m;
        std::int64_t q = s / 10, rem = s % 10;  // truncates toward zero
        // For a positive sum, a remainder above 5 always rounds up, and exactly 5 rounds up only
        // from an odd quotient. For example, s = 35 gives q = 3 and rem = 5, so q becomes 4.
        if (rem > 5 || (rem == 5 && q % 2 != 0)) ++q;
        // This is the mirror case for negative sums. For s = -25, q = -2 and rem = -5; q is
        // already even, so it stays -2, matching the {-5, 0} row above.
        if (rem < -5 || (rem == -5 && q % 2 != 0)) --q;
        // Going through uint32 keeps the low 32 bits by modular conversion before the value is
        // viewed as a signed field.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(q));
    };
    // The pairs mix both int32 extremes with small values. For {-5, -1}, s = -65541 and q = -6554
    // with rem = -1, so no adjustment is made.
    for (auto [l, m] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {max, max}, {min, min}, {max, min}, {min, max}, {0, max}, {-5, -1}, {65535, 32768}}) {
        EXPECT_EQ(station::composeVolume(static_cast<std::int32_t>(l), static_cast<std::int32_t>(m)),
                  expected(l, m))
            << l << ", " << m;
    }
}

TEST(Decode, EveryIntegerFieldFromItsRegister) {
    // The fixed pattern makes each expected number name its register: input fields are 2000 + k,
    // holding fields 1000 + k, and the separate volume halves are 3001 and 3002.
    StationSnapshot s = station::decode(wellFormed());
    // A table lets each mismatch report the field's name; the trailing comments give the register
    // each value comes from.
    struct Row {
        const char* field;
        std::int32_t got, want;
    } rows[] = {
        {"StationStatus", s.StationStatus, 2000},                  // input register 100
        {"Ph", s.Ph, 2003},                                        // 103
        {"Conductance", s.Conductance, 2004},                      // 104
        {"Temperature", s.Temperature, 2005},                      // 105
        {"Sample", s.Sample, 2006},                                // 106
        {"SampleStatus", s.SampleStatus, 2007},                    // 107
        {"ErrorBits", s.ErrorBits, 2008},                          // 108
        {"Volume2", s.Volume2, 2009},                              // 109
        {"Volume", s.Volume, (2001 + 65536 * 2002 + 5) / 10},      // 131206273.3 -> 131206273
        {"VolumeLsr", s.VolumeLsr, 3001},                          // 101 read alone
        {"VolumeMsr", s.VolumeMsr, 3002},                          // 102 read alone
        {"Supplier", s.Supplier, 1000},                            // holding register 400
        {"OpeningTime", s.OpeningTime, 1002},                      // 402
        {"ClosingTime", s.ClosingTime, 1003},                      // 403
        {"PhLowerLimit", s.PhLowerLimit, 1004},                    // 404
        {"PhUpperLimit", s.PhUpperLimit, 1005},                    // 405
        {"ConductanceUpperLimit", s.ConductanceUpperLimit, 1006},  // 406
        {"TemperatureUpperLimit", s.TemperatureUpperLimit, 1007},  // 407
        {"SampleRequest", s.SampleRequest, 1008},                  // 408
        {"SampleNumber", s.SampleNumber, 1009},                    // 409
        {"PalletNumber", s.PalletNumber, 1010},                    // 410
        {"StationNumber", s.StationNumber, 1011},                  // 411
        {"Quota", s.Quota, 1012},                                  // 412
        {"DeliveryNumber", s.DeliveryNumber, 1013},                // 413
        {"DischargeInitiated", s.DischargeInitiated, 1015},        // 415
        {"CurrentTime", s.CurrentTime, 1016},                      // 416
    };
    // Holding registers 401 and 414 are absent from the table, and the next test covers them.
    for (const Row& row : rows) EXPECT_EQ(row.got, row.want) << row.field;
}

TEST(Decode, RegistersThatFeedNothingAreNotRead) {
    // Holding registers 401 and 414 and coils 13 and 14 may hold anything.
    ResultArrays r = wellFormed();
    // Element 1 is null and element 14 is text. Decoding still succeeds, while a null elsewhere
    // throws (see holding_null below), which shows these elements are skipped.
    r.OutputRegisters = with(with(integers(17, 1000), 1, Variant::null()), 14, Variant("junk"));
    // Coils 13 and 14 are changed the same way; the decode must not throw.
    r.OutputStatus = with(with(flags(16), 13, Variant::null()), 14, Variant("junk"));
    StationSnapshot s = station::decode(r);
    EXPECT_EQ(s.Supplier, 1000);
    EXPECT_EQ(s.CurrentTime, 1016);
    // The neighbouring flags, Trigger (coil 12) and Alarm (coil 15), keep their clear values.
    EXPECT_FALSE(s.Trigger);
    EXPECT_FALSE(s.Alarm);
}

TEST(Decode, EachFlagFromItsCoil) {
    // A member pointer lets one loop check every flag field of the snapshot.
    struct Row {
        int coil;
        bool StationSnapshot::*field;
        const char* name;
    } rows[] = {
        {0, &StationSnapshot::Screw, "Screw"},
        {1, &StationSnapshot::Blowing, "Blowing"},
        {2, &StationSnapshot::Sampling, "Sampling"},
        {3, &StationSnapshot::Delay, "Delay"},
        {4, &StationSnapshot::Flushing1, "Flushing1"},
        {5, &StationSnapshot::Gate1, "Gate1"},
        {6, &StationSnapshot::UpsControl, "UpsControl"},
        {7, &StationSnapshot::Busy, "Busy"},
        {8, &StationSnapshot::Gate2, "Gate2"},
        {9, &StationSnapshot::PressFlushing, "PressFlushing"},
        {10, &StationSnapshot::Press, "Press"},
        {11, &StationSnapshot::Flap, "Flap"},
        {12, &StationSnapshot::Trigger, "Trigger"},
        {15, &StationSnapshot::Alarm, "Alarm"},
    };
    // Each coil is set alone in turn. For coils 13 and 14, which feed no field, every flag must
    // stay false.
    for (int coil : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) {
        ResultArrays r = wellFormed();
        r.OutputStatus = with(flags(16), coil, Variant(true));
        StationSnapshot s = station::decode(r);
        for (const Row& row : rows)
            EXPECT_EQ(s.*row.field, row.coil == coil) << "coil " << coil << ", field " << row.name;
    }
}

struct ElementCase {
    const char* name;
    Variant element;
    std::int32_t value;
};

class IntegerElement : public ::testing::TestWithParam<ElementCase> {};

TEST_P(IntegerElement, KeepsTheDeliveredNumber) {
    const auto& c = GetParam();
    ResultArrays r = wellFormed();
    // Element 3 holds pH; the other input registers stay well formed, so only this conversion is
    // under test.
    r.InputRegisters = with(integers(10, 2000), 3, c.element);  // pH, input register 103
    EXPECT_EQ(station::decode(r).Ph, c.value);
}

// Doubles round half to even: 0.5 gives 0, 3.5 gives 4, and -2.5 gives -2. Wide integers keep
// their low 32 bits, so 0xFFFFFFFF becomes -1 and 4294967298.0 (2^32 + 2) becomes 2. A true
// boolean gives -1, and numeric text is parsed.
INSTANTIATE_TEST_SUITE_P(
    Conversions, IntegerElement,
    ::testing::Values(
        ElementCase{"unsigned_word", Variant(65535), 65535}, ElementCase{"signed_word", Variant(-1), -1},
        ElementCase{"empty", Variant(), 0}, ElementCase{"double_exact", Variant(72.0), 72},
        ElementCase{"double_half_down", Variant(0.5), 0}, ElementCase{"double_half_up", Variant(1.5), 2},
        ElementCase{"double_2_5", Variant(2.5), 2}, ElementCase{"double_3_5", Variant(3.5), 4},
        ElementCase{"double_minus_2_5", Variant(-2.5), -2}, ElementCase{"double_nearest", Variant(7.6), 8},
        ElementCase{"int64_low_bits", Variant(std::int64_t{0x123456789}), 0x23456789},
        ElementCase{"int64_all_ones", Variant(std::int64_t{0xFFFFFFFF}), -1},
        ElementCase{"int64_2_pow_32", Variant(std::int64_t{1} << 32), 0},
        ElementCase{"double_wide", Variant(4294967298.0), 2}, ElementCase{"boolean_true", Variant(true), -1},
        ElementCase{"numeric_text", Variant("42"), 42}),
    [](const auto& info) { return std::string(info.param.name); });

struct FlagCase {
    const char* name;
    Variant element;
    bool value;
};

class FlagElement : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagElement, TruthRule) {
    const auto& c = GetParam();
    ResultArrays r = wellFormed();
    // Coil 0 feeds Screw, so a wrong truth rule shows up in that one field.
    r.OutputStatus = with(flags(16), 0, c.element);  // coil 0, Screw
    EXPECT_EQ(station::decode(r).Screw, c.value);
}

// Only empty, zero and false give false. Any other number is true, including 0.5, -1 and 1 << 40.
INSTANTIATE_TEST_SUITE_P(
    Conversions, FlagElement,
    ::testing::Values(FlagCase{"empty", Variant(), false}, FlagCase{"zero", Variant(0), false},
                      FlagCase{"false", Variant(false), false}, FlagCase{"true", Variant(true), true},
                      FlagCase{"one", Variant(1), true}, FlagCase{"two", Variant(2), true},
                      FlagCase{"minus_one", Variant(-1), true}, FlagCase{"double_zero", Variant(0.0), false},
                      FlagCase{"double_half", Variant(0.5), true},
                      FlagCase{"int64", Variant(std::int64_t{1} << 40), true}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
    const char* name;
    ResultArrays results;
    std::string message;
};

class DecodeError : public ::testing::TestWithParam<ErrorCase> {};

// The whole error text is compared, so both the variant type named and the target type must match.
TEST_P(DecodeError, ExactMessage) {
    EXPECT_EQ(decodeError(GetParam().results), GetParam().message);
}

namespace {

// The cases' lambdas capture nothing, so they convert to this plain function pointer.
ResultArrays changed(void (*change)(ResultArrays&)) {
    ResultArrays r = wellFormed();
    change(r);
    return r;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Messages, DecodeError,
    ::testing::Values(
        ErrorCase{"holding_null", changed([](ResultArrays& r) {
                      // Null fails the integer conversion, while an empty variant becomes 0 (see
                      // the "empty" conversion case).
                      r.OutputRegisters = with(integers(17, 0), 0, Variant::null());
                  }),
                  "Could not convert variant of type (Null) into type (Integer)"},
        ErrorCase{"holding_text", changed([](ResultArrays& r) {
                      // "1 2" is not numeric text, unlike "42", so the conversion fails.
                      r.OutputRegisters = with(integers(17, 0), 16, Variant("1 2"));
                  }),
                  "Could not convert variant of type (OleStr) into type (Integer)"},
        ErrorCase{"input_dispatch", changed([](ResultArrays& r) {
                      // An array element inside the input registers cannot become an integer.
                      r.InputRegisters = with(integers(10, 0), 8, Variant(std::vector<Variant>{}));
                  }),
                  "Could not convert variant of type (Array) into type (Integer)"},
        ErrorCase{"volume_low_null", changed([](ResultArrays& r) {
                      r.InputRegisters = with(integers(10, 0), 1, Variant::null());
                  }),
                  "Could not convert variant of type (Null) into type (Integer)"},
        ErrorCase{"volume_high_text", changed([](ResultArrays& r) {
                      r.InputRegisters = with(integers(10, 0), 2, Variant("abc"));
                  }),
                  "Could not convert variant of type (OleStr) into type (Integer)"},
        ErrorCase{"double_infinite", changed([](ResultArrays& r) {
                      // 1e300 * 1e300 overflows to infinity, which no integer can hold, so a
                      // double element can fail too.
                      r.InputRegisters = with(integers(10, 0), 5, Variant(1e300 * 1e300));
                  }),
                  "Could not convert variant of type (Double) into type (Integer)"},
        ErrorCase{"coil_null",
                  changed([](ResultArrays& r) { r.OutputStatus = with(flags(16), 15, Variant::null()); }),
                  "Could not convert variant of type (Null) into type (Boolean)"},
        ErrorCase{"coil_text",
                  changed([](ResultArrays& r) { r.OutputStatus = with(flags(16), 3, Variant("maybe")); }),
                  "Could not convert variant of type (OleStr) into type (Boolean)"},
        ErrorCase{"holding_short", changed([](ResultArrays& r) { r.OutputRegisters = integers(16, 0); }),
                  "Variant array index out of bounds"},
        ErrorCase{"input_short", changed([](ResultArrays& r) { r.InputRegisters = integers(2, 0); }),
                  "Variant array index out of bounds"},
        ErrorCase{"lsr_empty_array", changed([](ResultArrays& r) { r.LsrRegister = std::vector<Variant>{}; }),
                  "Variant array index out of bounds"},
        ErrorCase{"coils_short", changed([](ResultArrays& r) { r.OutputStatus = flags(15); }),
                  "Variant array index out of bounds"},
        ErrorCase{"holding_no_array", changed([](ResultArrays& r) { r.OutputRegisters = Variant(); }),
                  "Invalid argument"},
        ErrorCase{"input_no_array", changed([](ResultArrays& r) { r.InputRegisters = Variant(5); }),
                  "Invalid argument"},
        ErrorCase{"msr_no_array", changed([](ResultArrays& r) { r.MsrRegister = Variant(); }),
                  "Invalid argument"},
        ErrorCase{"coils_no_array", changed([](ResultArrays& r) { r.OutputStatus = Variant(true); }),
                  "Invalid argument"},
        // The order of decoding decides which of several bad elements is reported:
        // the volume first, then Volume2, VolumeLsr, VolumeMsr, ..., CurrentTime, then the flags.
        ErrorCase{"volume_before_volume2", changed([](ResultArrays& r) {
                      // Element 9 (Volume2) is text and element 1 (the volume's low half) is null.
                      // The null is reported, because the volume is decoded first.
                      r.InputRegisters = with(with(integers(10, 0), 9, Variant("x")), 1, Variant::null());
                  }),
                  "Could not convert variant of type (Null) into type (Integer)"},
        ErrorCase{"volume2_before_lsr", changed([](ResultArrays& r) {
                      r.InputRegisters = with(integers(10, 0), 9, Variant::null());
                      // The missing LSR array would give "Invalid argument", but the null Volume2
                      // is reached earlier.
                      r.LsrRegister = Variant();
                  }),
                  "Could not convert variant of type (Null) into type (Integer)"},
        ErrorCase{"status_before_supplier", changed([](ResultArrays& r) {
                      r.InputRegisters = with(integers(10, 0), 0, Variant("x"));
                      // A bad input register 100 (StationStatus) is reported before the holding
                      // registers are even checked for being an array.
                      r.OutputRegisters = Variant();
                  }),
                  "Could not convert variant of type (OleStr) into type (Integer)"},
        ErrorCase{"integers_before_flags", changed([](ResultArrays& r) {
                      r.OutputStatus = Variant();
                      // A bad coil array is only noticed after all integer fields succeed, so the
                      // holding-register null is reported.
                      r.OutputRegisters = with(integers(17, 0), 16, Variant::null());
                  }),
                  "Could not convert variant of type (Null) into type (Integer)"},
        ErrorCase{"busy_before_alarm", changed([](ResultArrays& r) {
                      // Busy (coil 7) is decoded before Alarm (coil 15), so the null is reported
                      // rather than the text.
                      r.OutputStatus = with(with(flags(16), 15, Variant("x")), 7, Variant::null());
                  }),
                  "Could not convert variant of type (Null) into type (Boolean)"},
        ErrorCase{"alarm_before_gate2", changed([](ResultArrays& r) {
                      // Alarm is reported ahead of Gate2 even though its coil number is higher, so
                      // the flag order does not follow coil numbers.
                      r.OutputStatus = with(with(flags(16), 8, Variant::null()), 15, Variant("x"));
                  }),
                  "Could not convert variant of type (OleStr) into type (Boolean)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, InputStatusIsNotPartOfTheSnapshot) {
    // The view converts the inputs itself: a bad input leaves decoding alone.
    ResultArrays r = wellFormed();
    // An empty variant where an array is required would throw for any other array (see
    // coils_no_array).
    r.InputStatus = Variant();
    EXPECT_NO_THROW(station::decode(r));
}

struct BinaryCase {
    std::int32_t bits;
    const char* text;
};

class ErrorBitsText : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(ErrorBitsText, SixteenDigitsBit15First) {
    EXPECT_EQ(station::binary16(GetParam().bits).toStdString(), GetParam().text);
}

// Only the low 16 bits are shown. 65536 gives all zeros, and 0x12345 keeps 0x2345, which is 0010
// 0011 0100 0101. Both -1 and -32768 keep their two's-complement bit patterns.
INSTANTIATE_TEST_SUITE_P(
    Texts, ErrorBitsText,
    ::testing::Values(BinaryCase{0, "0000000000000000"}, BinaryCase{5, "0000000000000101"},
                      BinaryCase{32768, "1000000000000000"}, BinaryCase{-1, "1111111111111111"},
                      BinaryCase{65536, "0000000000000000"}, BinaryCase{-32768, "1000000000000000"},
                      BinaryCase{0x12345, "0010001101000101"}, BinaryCase{1, "0000000000000001"}));

// What the view compares with an edit box is the text it would write there.
TEST(ShownText, IsTheFormattedText) {
    using station::regmap::Format;
    // The values include ones outside 16 bits and both int32 extremes, so truncation in Binary16
    // and the sign in Decimal are both covered.
    for (std::int32_t value : {0, 5, -5, 1000, 32768, 65536, INT32_MIN, INT32_MAX, -1}) {
        for (Format format : {Format::Decimal, Format::Binary16}) {
            const QString text = station::formatted(format, value);
            // ShownText must give back the same text that formatted produces for the same format
            // and value.
            EXPECT_EQ(station::ShownText(format, value).view(), text) << value;
            EXPECT_EQ(text,
                      format == Format::Decimal ? modbus::decimalText(value) : station::binary16(value));
        }
    }
}

TEST(DecimalText, SignedNoPadding) {
    EXPECT_EQ(modbus::decimalText(0).toStdString(), "0");
    EXPECT_EQ(modbus::decimalText(1000).toStdString(), "1000");
    EXPECT_EQ(modbus::decimalText(-5).toStdString(), "-5");
    // INT32_MIN has no positive counterpart in 32 bits; its text must still carry all ten digits
    // and the sign.
    EXPECT_EQ(modbus::decimalText(INT32_MIN).toStdString(), "-2147483648");
    EXPECT_EQ(modbus::decimalText(INT32_MAX).toStdString(), "2147483647");
}
