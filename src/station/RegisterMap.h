#pragma once
// The slave's register map as the program uses it, in one place: the six reads of a
// cycle, the snapshot they are decoded into, where each shown value comes from, how it
// is shown, by which control of the window (named as the control's object name) and
// under which caption, and the holding registers the limit writes go to. Showing one more register touches
// this file and the window's form only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "automation/Variant.h"

namespace station {

// What the six reads of the last cycle delivered, each a one-dimensional array.
struct ResultArrays {
    automation::Variant OutputRegisters;  // holding registers 400..416
    automation::Variant OutputStatus;     // coils 0..15
    automation::Variant InputRegisters;   // input registers 100..109
    automation::Variant InputStatus;      // discrete inputs 0..7
    automation::Variant LsrRegister;      // input register 101 alone
    automation::Variant MsrRegister;      // input register 102 alone
};

// The decoded station values of the last complete cycle.
struct StationSnapshot {
    std::int32_t StationStatus = 0, Volume = 0, Ph = 0, Conductance = 0, Temperature = 0, Sample = 0,
                 SampleStatus = 0, ErrorBits = 0, Volume2 = 0, VolumeLsr = 0, VolumeMsr = 0, Supplier = 0,
                 OpeningTime = 0, ClosingTime = 0, PhLowerLimit = 0, PhUpperLimit = 0,
                 ConductanceUpperLimit = 0, TemperatureUpperLimit = 0, SampleRequest = 0, SampleNumber = 0,
                 PalletNumber = 0, StationNumber = 0, Quota = 0, DeliveryNumber = 0, DischargeInitiated = 0,
                 CurrentTime = 0;
    bool Screw = false, Blowing = false, Sampling = false, Delay = false, Flushing1 = false, Gate1 = false,
         UpsControl = false, Busy = false, Gate2 = false, PressFlushing = false, Press = false, Flap = false,
         Trigger = false, Alarm = false;
};

}  // namespace station

namespace station::regmap {

using automation::Variant;

struct Read {
    const char* operation;         // member name on the component
    std::int32_t first;            // first protocol address
    std::int32_t count;            // registers, coils or inputs
    Variant ResultArrays::*array;  // where the component delivers them
    bool withFifthArgument;        // only ReadOutputRegisters takes one
};

// Passed by value as the fifth argument of ReadOutputRegisters; its meaning belongs
// to the component.
inline constexpr std::int32_t kOutputRegistersFifth = 3;

// The reads of one cycle, in the order they are made.
inline constexpr std::array<Read, 6> kReads{{
    {"ReadOutputRegisters", 400, 17, &ResultArrays::OutputRegisters, true},  // holding registers 400..416
    {"ReadOutputStatus", 0, 16, &ResultArrays::OutputStatus, false},         // coils 0..15
    {"ReadInputRegisters", 100, 10, &ResultArrays::InputRegisters, false},   // input registers 100..109
    {"ReadInputStatus", 0, 8, &ResultArrays::InputStatus, false},            // discrete inputs 0..7
    {"ReadInputRegisters", 101, 1, &ResultArrays::LsrRegister, false},       // input register 101 alone
    {"ReadInputRegisters", 102, 1, &ResultArrays::MsrRegister, false},       // input register 102 alone
}};

// Where a value comes from: one element of one result array. The volume alone is
// composed of two elements of one array, `element` its low word and `highWord` its
// high word.
struct Source {
    Variant ResultArrays::*array;
    std::size_t element;
    std::optional<std::size_t> highWord = std::nullopt;
};

// The one read that fills `array`, by its index in kReads. (Indices, not pointers:
// gcc's sanitizers make a pointer compared with null no constant expression.)
consteval std::size_t readFilling(Variant ResultArrays::*array) {
    constexpr std::size_t none = kReads.size();
    std::size_t found = none;
    for (std::size_t i = 0; i < kReads.size(); ++i) {
        if (kReads[i].array != array) continue;
        if (found != none) throw "two reads fill one result array";
        found = i;
    }
    if (found == none) throw "no read fills this result array";
    return found;
}

// The element of `array` that holds protocol address `address`; an address its read
// does not cover does not compile.
consteval Source at(Variant ResultArrays::*array, std::int32_t address) {
    const Read& read = kReads[readFilling(array)];
    if (address < read.first || address >= read.first + read.count) throw "address outside its read";
    return {array, static_cast<std::size_t>(address - read.first)};
}

consteval Source holdingRegister(std::int32_t address) {
    return at(&ResultArrays::OutputRegisters, address);
}
consteval Source inputRegister(std::int32_t address) {
    return at(&ResultArrays::InputRegisters, address);
}
consteval Source coil(std::int32_t address) {
    return at(&ResultArrays::OutputStatus, address);
}
consteval Source discreteInput(std::int32_t address) {
    return at(&ResultArrays::InputStatus, address);
}
// L + 65536 * M over ten, rounded half to even (Decode.h).
consteval Source volume(Source low, Source high) {
    if (low.array != high.array) throw "the volume's words come from one read";
    return {low.array, low.element, high.element};
}

// How an integer is shown in its edit box.
enum class Format {
    Decimal,   // signed decimal digits
    Binary16,  // bits 15..0, bit 0 rightmost
};

struct ShownInteger {
    std::int32_t StationSnapshot::*field;
    Source source;
    Format format;
    const char* control;  // a line edit
    const char* label;    // the label that captions it
};

struct ShownFlag {
    bool StationSnapshot::*field;
    Source source;        // a coil
    const char* control;  // a check box, captioned by its own text
};

// Shown straight from the result array the cycle has just filled; not part of the
// snapshot.
struct ShownInput {
    Source source;        // a discrete input
    const char* control;  // a check box
};

// The edit boxes in the order the view writes them. Holding registers 401 and 414
// are read with their neighbours and shown nowhere.
inline constexpr auto kShownIntegers = std::to_array<ShownInteger>({
    {&StationSnapshot::Supplier, holdingRegister(400), Format::Decimal, "Edit1", "Label1"},
    {&StationSnapshot::Temperature, inputRegister(105), Format::Decimal, "Edit2", "Label2"},
    {&StationSnapshot::Ph, inputRegister(103), Format::Decimal, "Edit3", "Label3"},
    {&StationSnapshot::Conductance, inputRegister(104), Format::Decimal, "Edit4", "Label4"},
    {&StationSnapshot::Sample, inputRegister(106), Format::Decimal, "Edit5", "Label5"},
    {&StationSnapshot::Volume, volume(inputRegister(101), inputRegister(102)), Format::Decimal, "Edit6",
     "Label6"},
    {&StationSnapshot::StationStatus, inputRegister(100), Format::Decimal, "Edit7", "Label7"},
    {&StationSnapshot::SampleStatus, inputRegister(107), Format::Decimal, "Edit8", "Label8"},
    {&StationSnapshot::ErrorBits, inputRegister(108), Format::Binary16, "Edit9", "Label9"},
    {&StationSnapshot::OpeningTime, holdingRegister(402), Format::Decimal, "Edit10", "Label10"},
    {&StationSnapshot::ClosingTime, holdingRegister(403), Format::Decimal, "Edit11", "Label11"},
    {&StationSnapshot::PhLowerLimit, holdingRegister(404), Format::Decimal, "Edit12", "Label12"},
    {&StationSnapshot::PhUpperLimit, holdingRegister(405), Format::Decimal, "Edit13", "Label13"},
    {&StationSnapshot::ConductanceUpperLimit, holdingRegister(406), Format::Decimal, "Edit14", "Label14"},
    {&StationSnapshot::TemperatureUpperLimit, holdingRegister(407), Format::Decimal, "Edit15", "Label15"},
    {&StationSnapshot::SampleRequest, holdingRegister(408), Format::Decimal, "Edit16", "Label16"},
    {&StationSnapshot::SampleNumber, holdingRegister(409), Format::Decimal, "Edit17", "Label17"},
    {&StationSnapshot::PalletNumber, holdingRegister(410), Format::Decimal, "Edit18", "Label18"},
    {&StationSnapshot::StationNumber, holdingRegister(411), Format::Decimal, "Edit19", "Label19"},
    {&StationSnapshot::Quota, holdingRegister(412), Format::Decimal, "Edit20", "Label20"},
    {&StationSnapshot::DeliveryNumber, holdingRegister(413), Format::Decimal, "Edit21", "Label21"},
    {&StationSnapshot::DischargeInitiated, holdingRegister(415), Format::Decimal, "Edit22", "Label22"},
    {&StationSnapshot::CurrentTime, holdingRegister(416), Format::Decimal, "Edit23", "Label23"},
    {&StationSnapshot::VolumeLsr, at(&ResultArrays::LsrRegister, 101), Format::Decimal, "Edit28", "Label28"},
    {&StationSnapshot::VolumeMsr, at(&ResultArrays::MsrRegister, 102), Format::Decimal, "Edit27", "Label29"},
    {&StationSnapshot::Volume2, inputRegister(109), Format::Decimal, "Edit31", "Label34"},
});

// The output check boxes in the order the view writes them. Coils 13 and 14 are read
// with their neighbours and shown nowhere.
inline constexpr auto kShownFlags = std::to_array<ShownFlag>({
    {&StationSnapshot::Busy, coil(7), "CheckBox1"},
    {&StationSnapshot::UpsControl, coil(6), "CheckBox2"},
    {&StationSnapshot::Gate1, coil(5), "CheckBox3"},
    {&StationSnapshot::Flushing1, coil(4), "CheckBox4"},
    {&StationSnapshot::Delay, coil(3), "CheckBox5"},
    {&StationSnapshot::Sampling, coil(2), "CheckBox6"},
    {&StationSnapshot::Blowing, coil(1), "CheckBox7"},
    {&StationSnapshot::Screw, coil(0), "CheckBox8"},
    {&StationSnapshot::Alarm, coil(15), "CheckBox9"},
    {&StationSnapshot::Flap, coil(11), "CheckBox10"},
    {&StationSnapshot::Press, coil(10), "CheckBox11"},
    {&StationSnapshot::PressFlushing, coil(9), "CheckBox12"},
    {&StationSnapshot::Gate2, coil(8), "CheckBox13"},
    {&StationSnapshot::Trigger, coil(12), "CheckBox14"},
});

// The input check boxes in the order the view writes them; the first bad element
// stops the update there. CheckBox24 and CheckBox25 show nothing.
inline constexpr auto kShownInputs = std::to_array<ShownInput>({
    {discreteInput(0), "CheckBox16"},
    {discreteInput(1), "CheckBox17"},
    {discreteInput(2), "CheckBox18"},
    {discreteInput(3), "CheckBox19"},
    {discreteInput(4), "CheckBox20"},
    {discreteInput(5), "CheckBox21"},
    {discreteInput(6), "CheckBox22"},
    {discreteInput(7), "CheckBox23"},
});

// The order of decoding, the volume first, then the other integers, then the flags.
// It decides only which error is reported when several elements are bad.
inline constexpr std::array kIntegerDecodeOrder{
    &StationSnapshot::Volume,
    &StationSnapshot::Volume2,
    &StationSnapshot::VolumeLsr,
    &StationSnapshot::VolumeMsr,
    &StationSnapshot::Ph,
    &StationSnapshot::Conductance,
    &StationSnapshot::Temperature,
    &StationSnapshot::Sample,
    &StationSnapshot::SampleStatus,
    &StationSnapshot::ErrorBits,
    &StationSnapshot::StationStatus,
    &StationSnapshot::Supplier,
    &StationSnapshot::OpeningTime,
    &StationSnapshot::ClosingTime,
    &StationSnapshot::PhLowerLimit,
    &StationSnapshot::PhUpperLimit,
    &StationSnapshot::ConductanceUpperLimit,
    &StationSnapshot::TemperatureUpperLimit,
    &StationSnapshot::SampleRequest,
    &StationSnapshot::SampleNumber,
    &StationSnapshot::PalletNumber,
    &StationSnapshot::StationNumber,
    &StationSnapshot::Quota,
    &StationSnapshot::DeliveryNumber,
    &StationSnapshot::DischargeInitiated,
    &StationSnapshot::CurrentTime,
};
inline constexpr std::array kFlagDecodeOrder{
    &StationSnapshot::Busy,      &StationSnapshot::UpsControl,    &StationSnapshot::Gate1,
    &StationSnapshot::Flushing1, &StationSnapshot::Delay,         &StationSnapshot::Sampling,
    &StationSnapshot::Blowing,   &StationSnapshot::Screw,         &StationSnapshot::Alarm,
    &StationSnapshot::Gate2,     &StationSnapshot::PressFlushing, &StationSnapshot::Press,
    &StationSnapshot::Flap,      &StationSnapshot::Trigger,
};

// The rows of `rows` in the order `order` names their fields; every row exactly once.
template <class Row, std::size_t N, class Field, std::size_t M>
consteval std::array<std::size_t, N> rowsInOrder(const std::array<Row, N>& rows,
                                                 const std::array<Field, M>& order) {
    if (M != N) throw "the decoding order names each shown field once";
    std::array<std::size_t, N> indices{};
    for (std::size_t k = 0; k < M; ++k) {
        std::size_t matches = 0;
        for (std::size_t i = 0; i < N; ++i) {
            if (rows[i].field != order[k]) continue;
            indices[k] = i;
            ++matches;
        }
        if (matches != 1) throw "the decoding order names each shown field once";
        for (std::size_t j = 0; j < k; ++j) {
            if (indices[j] == indices[k]) throw "the decoding order names each shown field once";
        }
    }
    return indices;
}
inline constexpr auto kIntegerDecodeRows = rowsInOrder(kShownIntegers, kIntegerDecodeOrder);
inline constexpr auto kFlagDecodeRows = rowsInOrder(kShownFlags, kFlagDecodeOrder);

// No control shows two values, and no label captions two.
consteval bool controlsDistinct() {
    std::array<std::string_view, 2 * kShownIntegers.size() + kShownFlags.size() + kShownInputs.size()>
        names{};
    std::size_t n = 0;
    for (const auto& row : kShownIntegers) {
        names[n++] = row.control;
        names[n++] = row.label;
    }
    for (const auto& row : kShownFlags) names[n++] = row.control;
    for (const auto& row : kShownInputs) names[n++] = row.control;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (names[i] == names[j]) return false;
        }
    }
    return true;
}
static_assert(controlsDistinct(), "each control of the view shows one value");

// The holding register a shown field is read from.
consteval std::int32_t holdingRegisterOf(std::int32_t StationSnapshot::*field) {
    for (const ShownInteger& row : kShownIntegers) {
        if (row.field != field) continue;
        if (row.source.array != &ResultArrays::OutputRegisters || row.source.highWord)
            throw "not read from one holding register";
        return kReads[readFilling(row.source.array)].first + static_cast<std::int32_t>(row.source.element);
    }
    throw "a field the view does not show";
}

// The limit writes go to the holding registers the limits are read from.
inline constexpr std::int32_t kPhLowerLimitRegister = holdingRegisterOf(&StationSnapshot::PhLowerLimit);
inline constexpr std::int32_t kPhUpperLimitRegister = holdingRegisterOf(&StationSnapshot::PhUpperLimit);
inline constexpr std::int32_t kConductanceUpperLimitRegister =
    holdingRegisterOf(&StationSnapshot::ConductanceUpperLimit);
inline constexpr std::int32_t kTemperatureUpperLimitRegister =
    holdingRegisterOf(&StationSnapshot::TemperatureUpperLimit);

}  // namespace station::regmap
