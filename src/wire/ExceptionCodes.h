#pragma once
// The exception codes of a Modbus exception reply, the byte after the function code
// with its high bit set: the Modbus application protocol (V1.1b3, section 7), and 0x07
// of the older Modicon protocol, which libmodbus names too.
#include <cstdint>

namespace wire::exception {

inline constexpr std::uint8_t kIllegalFunction = 0x01;
inline constexpr std::uint8_t kIllegalDataAddress = 0x02;
inline constexpr std::uint8_t kIllegalDataValue = 0x03;
inline constexpr std::uint8_t kServerDeviceFailure = 0x04;
inline constexpr std::uint8_t kAcknowledge = 0x05;
inline constexpr std::uint8_t kServerDeviceBusy = 0x06;
inline constexpr std::uint8_t kNegativeAcknowledge = 0x07;
inline constexpr std::uint8_t kMemoryParityError = 0x08;
inline constexpr std::uint8_t kGatewayPathUnavailable = 0x0A;
inline constexpr std::uint8_t kGatewayTargetNoResponse = 0x0B;

}  // namespace wire::exception
