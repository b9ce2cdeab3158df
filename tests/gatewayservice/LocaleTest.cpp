// modbuskrv-gateway's own texts follow the locale of its environment: Polish under a
// Polish locale, English under C and English ones. Qt takes the language from LC_ALL,
// LC_MESSAGES and LANG themselves, so the test does not need the Polish locale of the C
// library installed, as the window's translation test does not either.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "Harness.h"  // programs as child processes (tests/sim)

namespace {

// KRV_GATEWAY names the program under test; without it the bare program name is run.
std::string gatewayPath() {
    const char* p = std::getenv("KRV_GATEWAY");
    return p ? p : "modbuskrv-gateway";
}

// Sets the locale's variables for as long as it lives; the child inherits them.
class LocaleEnvironment {
  public:
    // Each of the four variables is saved first, an unset one as nullopt, so that it can be unset
    // again afterwards rather than left as an empty string.
    explicit LocaleEnvironment(const std::string& locale) {
        // LC_ALL takes precedence over LC_MESSAGES and LANG, and LC_MESSAGES and LANGUAGE are
        // cleared below, so no value left over from the test's own environment can pick another
        // language.
        for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"}) {
            const char* was = std::getenv(name);
            saved_[name] = was ? std::optional<std::string>(was) : std::nullopt;
        }
        ::setenv("LANG", locale.c_str(), 1);
        ::setenv("LC_ALL", locale.c_str(), 1);
        ::unsetenv("LC_MESSAGES");
        ::unsetenv("LANGUAGE");
    }
    // Puts every saved variable back, setting it again or removing it, so later tests and their
    // child processes see the environment as it was.
    ~LocaleEnvironment() {
        for (const auto& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    // Copying is deleted: a copy would restore the same values a second time when it ends, undoing
    // whatever was set in between.
    LocaleEnvironment(const LocaleEnvironment&) = delete;
    LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

  private:
    // Variable name to its earlier value, nullopt where it was unset.
    std::map<std::string, std::optional<std::string>> saved_;
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(GatewayServiceLocale, PolishLocaleGivesPolishHelpAndErrors) {
    const LocaleEnvironment polish("pl_PL.UTF-8");
    simtest::Result r = simtest::run({gatewayPath(), "--help"});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 matches only at the start, so this checks that the help begins with
    // the Polish first line.
    EXPECT_EQ(
        r.out.rfind(
            "modbuskrv-gateway: bramka Modbus TCP–RTU do sterownika stacji KRV na linii szeregowej.\n", 0),
        0u)
        << r.out;
    EXPECT_TRUE(has(r.out, "\nUżycie: modbuskrv-gateway (--com N | --device PATH) [opcje]\n")) << r.out;
    // The option names and the codes stay as they are.
    EXPECT_TRUE(has(r.out, "  --read-only        każda funkcja poza odczytem dostaje wyjątek 0x01")) << r.out;
    // The English heading must be absent, not merely joined by the Polish one.
    EXPECT_FALSE(has(r.out, "Usage:")) << r.out;

    r = simtest::run({gatewayPath(), "--device", "/nonexistent/tty", "--bogus"});
    // Status 2 marks a bad command line; the unknown option is reported even though the device
    // does not exist.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "modbuskrv-gateway: nieznana opcja „--bogus”\nZobacz „modbuskrv-gateway --help”.\n");

    r = simtest::run({gatewayPath(), "--device", "/nonexistent/tty", "--baud", "fast"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(
        r.err.rfind("modbuskrv-gateway: --baud wymaga liczby całkowitej od 50 do 4000000, a nie „fast”\n", 0),
        0u)
        << r.err;
    // With neither --com nor --device, only the start of stderr is compared; the exit status is
    // not checked here.
    r = simtest::run({gatewayPath()});
    EXPECT_EQ(r.err.rfind("modbuskrv-gateway: podaj linię szeregową: --com N lub --device PATH\n", 0), 0u)
        << r.err;
    r = simtest::run({gatewayPath(), "--device", "/nonexistent/tty", "--allow", "1.2.3.4/08"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(
        r.err.rfind("modbuskrv-gateway: --allow: w „1.2.3.4/08” długość prefiksu to liczba całkowita od 0 "
                    "do 32, bez zera na początku\n",
                    0),
        0u)
        << r.err;
    // A blank --allow value counts as no ranges at all.
    r = simtest::run({gatewayPath(), "--device", "/nonexistent/tty", "--allow", " "});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("modbuskrv-gateway: --allow wymaga zakresów adresów, np. 127.0.0.1/32\n", 0), 0u)
        << r.err;
    // A sentence further down the help, the frame deadline of 2 s, is translated too.
    r = simtest::run({gatewayPath(), "--help"});
    EXPECT_TRUE(has(r.out, "\nŻądanie klienta musi być całe 2 s po swoim pierwszym bajcie")) << r.out;
}

TEST(GatewayServiceLocale, CAndEnglishLocalesKeepTheEnglishTexts) {
    // "C" and both English locales must keep the untranslated texts; SCOPED_TRACE names the one
    // that fails.
    for (const char* locale : {"C", "en_US.UTF-8", "en_GB.UTF-8"}) {
        SCOPED_TRACE(locale);
        // The environment is set anew for each locale and restored when `english` ends at the
        // close of each iteration.
        const LocaleEnvironment english(locale);
        simtest::Result r = simtest::run({gatewayPath(), "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(
            r.out.rfind("modbuskrv-gateway: a Modbus TCP-to-RTU gateway to a KRV station's controller", 0),
            0u)
            << r.out;
        EXPECT_TRUE(has(r.out, "\nUsage: modbuskrv-gateway (--com N | --device PATH) [options]\n")) << r.out;

        r = simtest::run({gatewayPath(), "--device", "/nonexistent/tty", "--bogus"});
        EXPECT_EQ(r.status, 2);
        // The same command as in the Polish test, so the two outputs differ only in language, with
        // plain quotes in place of „”.
        EXPECT_EQ(r.err, "modbuskrv-gateway: unknown option '--bogus'\nTry 'modbuskrv-gateway --help'.\n");
        r = simtest::run({gatewayPath(), "--device", "/nonexistent/tty", "--baud", "fast"});
        EXPECT_EQ(
            r.err.rfind("modbuskrv-gateway: --baud wants a whole number from 50 to 4000000, not 'fast'\n", 0),
            0u)
            << r.err;
    }
}

}  // namespace
