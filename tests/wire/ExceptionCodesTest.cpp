// The exception codes, each against the protocol's number and libmodbus's name for it.
#include <gtest/gtest.h>
#include <modbus.h>

#include "wire/ExceptionCodes.h"

namespace {

namespace exception = wire::exception;

// A failing row shows both compared values, so a wire code that drifts from either reference is
// plain in the output.
TEST(ExceptionCodes, AsTheProtocolNumbersThem) {
    // Each row joins the header's constant, the number the protocol assigns, and libmodbus's
    // macro, so one table checks the code against both.
    const struct {
        std::uint8_t code;
        int number;
        int libmodbus;
    } cases[] = {
        {exception::kIllegalFunction, 0x01, MODBUS_EXCEPTION_ILLEGAL_FUNCTION},
        {exception::kIllegalDataAddress, 0x02, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        {exception::kIllegalDataValue, 0x03, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        {exception::kServerDeviceFailure, 0x04, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE},
        {exception::kAcknowledge, 0x05, MODBUS_EXCEPTION_ACKNOWLEDGE},
        {exception::kServerDeviceBusy, 0x06, MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY},
        {exception::kNegativeAcknowledge, 0x07, MODBUS_EXCEPTION_NEGATIVE_ACKNOWLEDGE},
        {exception::kMemoryParityError, 0x08, MODBUS_EXCEPTION_MEMORY_PARITY},
        {exception::kGatewayPathUnavailable, 0x0A, MODBUS_EXCEPTION_GATEWAY_PATH},
        {exception::kGatewayTargetNoResponse, 0x0B, MODBUS_EXCEPTION_GATEWAY_TARGET},
    };
    for (const auto& c : cases) {
        // The uint8_t code is promoted to int in each comparison. 0x09 has no row, so only the ten
        // listed codes are checked.
        EXPECT_EQ(c.code, c.number);
        EXPECT_EQ(c.code, c.libmodbus);
    }
}

}  // namespace
