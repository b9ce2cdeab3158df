// The program's command line as a user meets it without a display (QT_QPA_PLATFORM and
// DISPLAY unset, as over ssh): the help, the version and a mistake are answered before any
// window is wanted, with exit status 0 or 2; Qt's own options are taken.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Harness.h"  // programs as child processes (tests/sim)

namespace {

std::string programPath() {
    const char* p = std::getenv("KRV_MODBUSKRV");
    return p ? p : "modbuskrv";
}

// Sets or unsets variables for as long as it lives; the child inherits them.
class Environment {
  public:
    Environment(std::map<std::string, std::optional<std::string>> values) {
        for (const auto& [name, value] : values) {
            const char* was = std::getenv(name.c_str());
            saved_[name] = was ? std::optional<std::string>(was) : std::nullopt;
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
    }
    ~Environment() {
        for (const auto& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// No display of any kind, and the C locale unless a test says otherwise.
Environment headless(const std::string& locale = "C") {
    return Environment({{"QT_QPA_PLATFORM", std::nullopt},
                        {"DISPLAY", std::nullopt},
                        {"WAYLAND_DISPLAY", std::nullopt},
                        {"LC_ALL", locale},
                        {"LANG", locale},
                        {"LANGUAGE", std::nullopt}});
}

simtest::Result run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), programPath());
    return simtest::run(arguments);
}

struct Answer {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* out;  // held by standard output
    const char* err;  // standard error, whole
};

class HeadlessCommandLine : public ::testing::TestWithParam<Answer> {};

TEST_P(HeadlessCommandLine, AnswersWithoutADisplay) {
    const Answer& a = GetParam();
    const Environment none = headless();
    const simtest::Result r = run(a.arguments);
    EXPECT_EQ(r.status, a.status) << r.err;
    EXPECT_NE(r.out.find(a.out), std::string::npos) << r.out;
    EXPECT_EQ(r.err, a.err);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, HeadlessCommandLine,
    ::testing::Values(
        Answer{"Help", {"--help"}, 0, "  --record <FILE>  Records the station's values into FILE", ""},
        Answer{"ShortHelp", {"-h"}, 0, "  --version        Shows the version and ends.\n", ""},
        Answer{"Version", {"--version"}, 0, "modbuskrv " KRV_VERSION "\n", ""},
        Answer{"QtOptionsThenHelp",
               {"-platform", "xcb", "-display", ":7", "-style", "Fusion", "--help"},
               0,
               "Usage: ",
               ""},
        Answer{"QtOptionsWithTwoDashes",
               {"--platform", "offscreen", "-reverse", "--version"},
               0,
               "modbuskrv " KRV_VERSION,
               ""},
        Answer{
            "Unknown", {"--bogus"}, 2, "", "modbuskrv: Unknown option 'bogus'.\nTry 'modbuskrv --help'.\n"},
        Answer{"UnknownAfterAQtOption",
               {"-style", "Fusion", "--bogus"},
               2,
               "",
               "modbuskrv: Unknown option 'bogus'.\nTry 'modbuskrv --help'.\n"},
        Answer{"RecordWithoutFile",
               {"--record"},
               2,
               "",
               "modbuskrv: Missing value after '--record'.\nTry 'modbuskrv --help'.\n"},
        Answer{"Positional",
               {"visit.csv"},
               2,
               "",
               "modbuskrv: Unexpected argument 'visit.csv'.\nTry 'modbuskrv --help'.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeadlessCommandLine, TheHelpLeavesQtsOptionsOut) {
    const Environment none = headless();
    const simtest::Result r = run({"--help"});
    EXPECT_EQ(r.out.find("platform"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("-style"), std::string::npos) << r.out;
    // The port map, a serial device server with it.
    EXPECT_NE(r.out.find("MODBUSSRV_COM5=tcp://10.1.1.20:4001"), std::string::npos) << r.out;
}

// Under a Polish locale the mistake is Polish: Qt's part from Qt's own catalog, the hint from
// the program's.
TEST(HeadlessCommandLine, APolishLocaleGivesThePolishMistake) {
    const Environment none = headless("pl_PL.UTF-8");
    simtest::Result r = run({"--bogus"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "modbuskrv: Nieznana opcja \"bogus\".\nZobacz 'modbuskrv --help'.\n");
    r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Sposób użycia: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Pokazuje wersję i kończy."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Serwer portu szeregowego"), std::string::npos) << r.out;
}

}  // namespace
