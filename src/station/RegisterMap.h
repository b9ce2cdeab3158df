#pragma once
// The slave's register map as the program uses it, in one place: the six reads of a
// cycle (operation, first address, count, result array) and which element of which
// result array feeds which field of the snapshot, in the order they are decoded.
#include <array>
#include <cstddef>
#include <cstdint>

#include "Station.h"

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

// The volume is composed from input registers 101 (low word) and 102 (high word) of
// the block read of input registers 100..109.
inline constexpr Variant ResultArrays::*kVolumeArray = &ResultArrays::InputRegisters;
inline constexpr std::size_t kVolumeLowElement = 1;
inline constexpr std::size_t kVolumeHighElement = 2;

struct IntegerField {
    std::int32_t StationSnapshot::*field;
    Variant ResultArrays::*array;
    std::size_t element;
};

// Integer fields in decoding order (which error is reported first when several
// elements are bad). Holding registers 401 and 414 feed nothing.
inline constexpr std::array<IntegerField, 25> kIntegerFields{{
    {&StationSnapshot::Volume2, &ResultArrays::InputRegisters, 9},                 // input register 109
    {&StationSnapshot::VolumeLsr, &ResultArrays::LsrRegister, 0},                  // input register 101
    {&StationSnapshot::VolumeMsr, &ResultArrays::MsrRegister, 0},                  // input register 102
    {&StationSnapshot::Ph, &ResultArrays::InputRegisters, 3},                      // 103
    {&StationSnapshot::Conductance, &ResultArrays::InputRegisters, 4},             // 104
    {&StationSnapshot::Temperature, &ResultArrays::InputRegisters, 5},             // 105
    {&StationSnapshot::Sample, &ResultArrays::InputRegisters, 6},                  // 106
    {&StationSnapshot::SampleStatus, &ResultArrays::InputRegisters, 7},            // 107
    {&StationSnapshot::ErrorBits, &ResultArrays::InputRegisters, 8},               // 108
    {&StationSnapshot::StationStatus, &ResultArrays::InputRegisters, 0},           // 100
    {&StationSnapshot::Supplier, &ResultArrays::OutputRegisters, 0},               // holding register 400
    {&StationSnapshot::OpeningTime, &ResultArrays::OutputRegisters, 2},            // 402
    {&StationSnapshot::ClosingTime, &ResultArrays::OutputRegisters, 3},            // 403
    {&StationSnapshot::PhLowerLimit, &ResultArrays::OutputRegisters, 4},           // 404
    {&StationSnapshot::PhUpperLimit, &ResultArrays::OutputRegisters, 5},           // 405
    {&StationSnapshot::ConductanceUpperLimit, &ResultArrays::OutputRegisters, 6},  // 406
    {&StationSnapshot::TemperatureUpperLimit, &ResultArrays::OutputRegisters, 7},  // 407
    {&StationSnapshot::SampleRequest, &ResultArrays::OutputRegisters, 8},          // 408
    {&StationSnapshot::SampleNumber, &ResultArrays::OutputRegisters, 9},           // 409
    {&StationSnapshot::PalletNumber, &ResultArrays::OutputRegisters, 10},          // 410
    {&StationSnapshot::StationNumber, &ResultArrays::OutputRegisters, 11},         // 411
    {&StationSnapshot::Quota, &ResultArrays::OutputRegisters, 12},                 // 412
    {&StationSnapshot::DeliveryNumber, &ResultArrays::OutputRegisters, 13},        // 413
    {&StationSnapshot::DischargeInitiated, &ResultArrays::OutputRegisters, 15},    // 415
    {&StationSnapshot::CurrentTime, &ResultArrays::OutputRegisters, 16},           // 416
}};

struct Flag {
    bool StationSnapshot::*field;
    std::size_t coil;  // element of OutputStatus
};

// Flags in decoding order; all from the coils. Coils 13 and 14 feed nothing.
inline constexpr std::array<Flag, 14> kFlags{{
    {&StationSnapshot::Busy, 7},
    {&StationSnapshot::UpsControl, 6},
    {&StationSnapshot::Gate1, 5},
    {&StationSnapshot::Flushing1, 4},
    {&StationSnapshot::Delay, 3},
    {&StationSnapshot::Sampling, 2},
    {&StationSnapshot::Blowing, 1},
    {&StationSnapshot::Screw, 0},
    {&StationSnapshot::Alarm, 15},
    {&StationSnapshot::Gate2, 8},
    {&StationSnapshot::PressFlushing, 9},
    {&StationSnapshot::Press, 10},
    {&StationSnapshot::Flap, 11},
    {&StationSnapshot::Trigger, 12},
}};

// The discrete inputs shown by the view, elements 0..7 of InputStatus.
inline constexpr Variant ResultArrays::*kInputsArray = &ResultArrays::InputStatus;
inline constexpr std::size_t kInputCount = 8;

}  // namespace station::regmap
