// modbuskrv-gateway's command line as a user meets it: a bad option gives one line that names
// the option, the value and what is wrong, then where the help is, and exit status 2; the help
// and the version exit 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Harness.h"  // programs as child processes (tests/sim)

namespace {

// Gives the program to run: the path in KRV_GATEWAY when that variable is set, otherwise the bare
// name modbuskrv-gateway.
std::string gatewayPath() {
    const char* p = std::getenv("KRV_GATEWAY");
    return p ? p : "modbuskrv-gateway";
}

// One bad command line: name becomes the test's suffix through the instantiation's name generator,
// and arguments follow the program path in argv.
struct BadLine {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;  // the one line, after "modbuskrv-gateway: "
};

class GatewayBadOption : public ::testing::TestWithParam<BadLine> {};

TEST_P(GatewayBadOption, GivesOneLineAndTheHintAndExits2) {
    const BadLine& c = GetParam();
    // argv[0] is the program path, so the case's arguments are exactly what the program sees as
    // its options.
    std::vector<std::string> argv{gatewayPath()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const simtest::Result r = simtest::run(argv);
    // Streaming r.err means a failed status check also shows what the program printed.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    // Standard error must be exactly two lines, the message prefixed by the program name and then
    // the hint, so any extra line or different wording fails the test.
    EXPECT_EQ(r.err, "modbuskrv-gateway: " + std::string(c.message) + "\nTry 'modbuskrv-gateway --help'.\n");
}

// A device path that does not exist, so each case expects the option error rather than anything
// done with a real line.
const std::string kDevice = "/nonexistent/ttyKRV";

// The lambda turns each BadLine's name into the test name, for example
// Options/GatewayBadOption.Unknown/..., so the names must be unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(
    Options, GatewayBadOption,
    ::testing::Values(
        BadLine{"Unknown", {"--device", kDevice, "--bogus"}, "unknown option '--bogus'"},
        BadLine{"UnknownShort", {"-x", "--device", kDevice}, "unknown option '-x'"},
        BadLine{"NoLine", {}, "give the serial line: --com N or --device PATH"},
        BadLine{"BothLines", {"--com", "1", "--device", kDevice}, "give either --com or --device, not both"},
        BadLine{"MissingValue", {"--device"}, "--device needs a value"},
        BadLine{"EmptyDevice", {"--device="}, "--device needs a path"},
        BadLine{"ComOutOfRange", {"--com", "0"}, "--com wants a whole number from 1 to 255, not '0'"},
        BadLine{"BaudNotANumber",
                {"--device", kDevice, "--baud", "fast"},
                "--baud wants a whole number from 50 to 4000000, not 'fast'"},
        BadLine{"Parity", {"--device", kDevice, "--parity", "X"}, "--parity is N, E or O, not 'X'"},
        BadLine{
            "Data", {"--device", kDevice, "--data", "9"}, "--data wants a whole number from 5 to 8, not '9'"},
        BadLine{
            "Stop", {"--device", kDevice, "--stop", "3"}, "--stop wants a whole number from 1 to 2, not '3'"},
        BadLine{"Timeout",
                {"--device", kDevice, "--timeout", "-5"},
                "--timeout wants a whole number from 1 to 60000, not '-5'"},
        BadLine{"Clients",
                {"--device", kDevice, "--clients", "33"},
                "--clients wants a whole number from 1 to 32, not '33'"},
        BadLine{"Stats",
                {"--device", kDevice, "--stats", "-1"},
                "--stats wants a whole number from 0 to 10080, not '-1'"},
        BadLine{"ListenShape",
                {"--device", kDevice, "--listen", "1502"},
                "--listen wants ADDRESS:PORT, not '1502'"},
        BadLine{"ListenV6",
                {"--device", kDevice, "--listen", "::1:1502"},
                "--listen: write an IPv6 address in brackets: [::1]:1502"},
        BadLine{"ListenPort",
                {"--device", kDevice, "--listen", "127.0.0.1:70000"},
                "--listen: the port is a whole number from 0 to 65535, not '70000'"},
        BadLine{"FlagWithValue", {"--device", kDevice, "--read-only=yes"}, "--read-only takes no value"},
        BadLine{"EmptyAllow",
                {"--device", kDevice, "--allow", ""},
                "--allow needs address ranges, e.g. 127.0.0.1/32"}),
    [](const auto& info) { return std::string(info.param.name); });

// An address range the component cannot read is a bad command line too, in the option's terms.
TEST(GatewayCommandLine, ABadAddressRangeIsNamedByItsOption) {
    // The listen address is well formed and port 0 is inside 0..65535, so only --allow is wrong:
    // 300 is above 255 in the first octet.
    const simtest::Result r = simtest::run(
        {gatewayPath(), "--device", kDevice, "--listen", "127.0.0.1:0", "--allow", "300.1.1.1/8"});
    EXPECT_EQ(r.status, 2) << r.err;
    // rfind with position 0 only matches at the start, so this checks that standard error begins
    // with the message and lets more text follow on that line.
    EXPECT_EQ(r.err.rfind("modbuskrv-gateway: --allow: '300.1.1.1/8' is neither an address nor an "
                          "address/prefix length",
                          0),
              0u)
        << r.err;
    // The component's own property name must not leak into the message; the user only knows the
    // option.
    EXPECT_EQ(r.err.find("AllowedClients"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nTry 'modbuskrv-gateway --help'.\n"), std::string::npos) << r.err;
}

TEST(GatewayCommandLine, HelpAndVersionExit0) {
    simtest::Result r = simtest::run({gatewayPath(), "--version"});
    EXPECT_EQ(r.status, 0);
    // KRV_VERSION is joined to the literals at compile time, so the output must be the program
    // name, one space, the version and a newline.
    EXPECT_EQ(r.out, "modbuskrv-gateway " KRV_VERSION "\n");
    EXPECT_EQ(r.err, "");
    r = simtest::run({gatewayPath(), "--help"});
    EXPECT_EQ(r.status, 0);
    // Only the --version line of the help is checked, with its exact spacing, so the rest of the
    // help text may change without failing this test.
    EXPECT_NE(r.out.find("      --version      the version\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

}  // namespace
