// The explorer against an independent slave: pymodbus holds 32-bit floats and integers
// and 64-bit values in each of the four byte orders, encoded by Python's struct module;
// read through "ExplorerRead" and shown through formatValue they give exactly the values
// stored, over TCP and over RTU on a serial line of pseudo-terminals. And a probe of
// units beside and between three that one pymodbus server serves finds those three.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "automation/Dispatch.h"
#include "automation/ObjectFactory.h"
#include "explorer/ValueFormat.h"
#include "modbussrv/Register.h"
#include "support/ComponentSettings.h"
#include "support/PymodbusSlave.h"

using automation::Variant;
using explorer::Format;
using explorer::Order;

namespace {

enum class Kind { Tcp, Rtu };

struct Stored {
    Format format;
    const char* kind;  // as pymodbus_slave.py names it
    const char* text;  // the value stored, as formatValue shows it
};

const Stored kValues[] = {
    {Format::Float32, "f32", "3.14159"},   {Format::Float32, "f32", "-2.5"},
    {Format::Float32, "f32", "0.001"},     {Format::Float32, "f32", "100000"},
    {Format::Int32, "i32", "-123456789"},  {Format::Int32, "i32", "2147483647"},
    {Format::UInt32, "u32", "4000000000"}, {Format::Int64, "i64", "-1234567890123456789"},
    {Format::Double, "f64", "-1234.5678"}, {Format::Double, "f64", "6.02214076e+23"},
};
const Order kOrders[] = {Order::ABCD, Order::CDAB, Order::BADC, Order::DCBA};

std::string orderWord(Format format, Order order) {
    if (explorer::registersOf(format) == 2) return explorer::orderName(order).toStdString();
    switch (order) {
        case Order::ABCD:
            return "ABCDEFGH";
        case Order::CDAB:
            return "GHEFCDAB";
        case Order::BADC:
            return "BADCFEHG";
        case Order::DCBA:
            return "HGFEDCBA";
    }
    return {};
}

// Each value in each order at its own address, four registers apart from 10 on.
struct Placed {
    int address;
    Format format;
    Order order;
    std::string text;
};

std::vector<Placed> layout() {
    std::vector<Placed> out;
    int address = 10;
    for (const Stored& s : kValues)
        for (Order o : kOrders) {
            out.push_back({address, s.format, o, s.text});
            address += 4;
        }
    return out;
}

std::vector<std::string> slaveValues(const std::vector<Placed>& placed) {
    std::vector<std::string> out;
    for (const Placed& p : placed) {
        const Stored* s = nullptr;
        for (const Stored& v : kValues)
            if (p.format == v.format && p.text == v.text) s = &v;
        out.push_back(std::to_string(p.address) + ":" + s->kind + ":" + orderWord(p.format, p.order) + ":" +
                      p.text);
    }
    return out;
}

int mapPort(const std::string& device) {
    static int next = 60;
    const int port = next++;
    setenv(("MODBUSSRV_COM" + std::to_string(port)).c_str(), device.c_str(), 1);
    return port;
}

Variant connected(Kind kind, const testsupport::PymodbusSlave& slave, int timeoutMs) {
    modbussrv::registerComponent();
    Variant c = automation::createObject("ModbusSrv.ModbusSrv.1");
    if (kind == Kind::Tcp) {
        testsupport::configureTcp(c, "127.0.0.1", std::to_string(slave.port()), timeoutMs, 0);
    } else {
        testsupport::configureSerial(c, mapPort(slave.devicePath()), timeoutMs, 0);
    }
    EXPECT_TRUE(automation::get(c, "connect").equalsTrue());
    return c;
}

std::unique_ptr<testsupport::PymodbusSlave> slaveOf(Kind kind, const std::vector<int>& units,
                                                    const std::vector<std::string>& values) {
    return kind == Kind::Tcp ? testsupport::PymodbusSlave::tcp(units, values)
                             : testsupport::PymodbusSlave::rtu(units, values);
}

class Interop : public ::testing::TestWithParam<Kind> {};

TEST_P(Interop, EveryFormatAndOrderShowsTheValueStored) {
    const std::vector<Placed> placed = layout();
    auto slave = slaveOf(GetParam(), {1}, slaveValues(placed));
    Variant c = connected(GetParam(), *slave, 1000);
    for (const Placed& p : placed) {
        const int count = explorer::registersOf(p.format);
        Variant values;
        automation::call(c, "ExplorerRead", 3, 1, p.address, count, Variant::ref(values), 1000, 2);
        ASSERT_EQ(values.elements().size(), static_cast<std::size_t>(count));
        std::uint16_t registers[4] = {};
        for (int i = 0; i < count; ++i)
            registers[i] = static_cast<std::uint16_t>(values.element(static_cast<std::size_t>(i)).toInt32());
        EXPECT_EQ(explorer::formatValue(p.format, p.order, registers).toStdString(), p.text)
            << explorer::formatName(p.format).toStdString() << " "
            << explorer::orderName(p.order).toStdString() << " at " << p.address;
    }
}

INSTANTIATE_TEST_SUITE_P(Links, Interop, ::testing::Values(Kind::Tcp, Kind::Rtu),
                         [](const auto& info) { return info.param == Kind::Tcp ? "Tcp" : "Rtu"; });

// Units 1, 17 and 200 on one serial line: a probe of each unit of a few stretches of the
// range, 100 ms each, finds those three and no other. (The whole range is the scan's
// benchmark.)
TEST(InteropScan, FindsExactlyTheUnitsOnTheLine) {
    auto slave = testsupport::PymodbusSlave::rtu({1, 17, 200}, {});
    Variant c = connected(Kind::Rtu, *slave, 1000);
    std::set<int> found;
    for (int unit : {1, 2, 16, 17, 18, 199, 200, 201, 247}) {
        const Variant r = automation::get(c, "ExplorerProbe", unit, 3, 0, 100);
        if (r.element(0).toInt32() == 1) found.insert(unit);
        EXPECT_NE(r.element(0).toInt32(), 2) << unit;
    }
    EXPECT_EQ(found, (std::set<int>{1, 17, 200}));
    // Each unit answers from its own table: register 0 holds its address.
    Variant values;
    automation::call(c, "ExplorerRead", 3, 17, 0, 1, Variant::ref(values), 1000, 1);
    EXPECT_EQ(values.element(0).toInt32(), 17);
}

}  // namespace
