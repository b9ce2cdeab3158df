// Port numbers to devices: the environment, then the user's ports.conf, then the
// system's, then /dev/ttyS<N-1>.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "modbussrv/PortMap.h"
#include "support/ModbusTestSlave.h"

namespace fs = std::filesystem;

namespace {

class PortMap : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/modbussrv-portmap-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        home_ = root_ / "home";
        fs::create_directories(home_ / ".config/modbussrv");
        if (const char* h = std::getenv("HOME")) oldHome_ = h;
        setenv("HOME", home_.c_str(), 1);
        for (int n : {1, 2, 3, 4, 12}) unsetenv(("MODBUSSRV_COM" + std::to_string(n)).c_str());
        sources_.systemFile = (root_ / "etc-ports.conf").string();
    }
    void TearDown() override {
        if (oldHome_.empty()) {
            unsetenv("HOME");
        } else {
            setenv("HOME", oldHome_.c_str(), 1);
        }
        fs::remove_all(root_);
    }
    void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
    fs::path userFile() const { return home_ / ".config/modbussrv/ports.conf"; }

    fs::path root_, home_;
    std::string oldHome_;
    modbussrv::PortSources sources_;
};

TEST_F(PortMap, FallsBackToTtyS) {
    EXPECT_EQ(modbussrv::devicePath(1, sources_), "/dev/ttyS0");
    EXPECT_EQ(modbussrv::devicePath(3, sources_), "/dev/ttyS2");
    EXPECT_EQ(modbussrv::devicePath(12, sources_), "/dev/ttyS11");
}

TEST_F(PortMap, EnvironmentComesFirst) {
    write(userFile(), "COM1=/dev/ttyUSB9\n");
    write(sources_.systemFile, "COM1=/dev/ttyUSB8\n");
    setenv("MODBUSSRV_COM1", "/dev/ttyUSB0", 1);
    EXPECT_EQ(modbussrv::devicePath(1, sources_), "/dev/ttyUSB0");
    EXPECT_EQ(modbussrv::devicePath(2, sources_), "/dev/ttyS1");
    unsetenv("MODBUSSRV_COM1");
    // An empty variable names nothing.
    setenv("MODBUSSRV_COM1", "", 1);
    EXPECT_EQ(modbussrv::devicePath(1, sources_), "/dev/ttyUSB9");
    unsetenv("MODBUSSRV_COM1");
}

TEST_F(PortMap, UserFileBeforeSystemFile) {
    write(userFile(), "# serial adapters\n  com2 = /dev/ttyUSB1  \nCOM3=\nCOM12=/dev/ttyACM0\n");
    write(sources_.systemFile, "COM2=/dev/ttyUSB7\nCOM3=/dev/ttyUSB3\nCOM4=/dev/ttyUSB4\n");
    EXPECT_EQ(modbussrv::devicePath(2, sources_), "/dev/ttyUSB1");   // key regardless of case, blanks ignored
    EXPECT_EQ(modbussrv::devicePath(3, sources_), "/dev/ttyUSB3");   // an empty value names nothing
    EXPECT_EQ(modbussrv::devicePath(4, sources_), "/dev/ttyUSB4");   // only in the system file
    EXPECT_EQ(modbussrv::devicePath(12, sources_), "/dev/ttyACM0");  // COM12 is not COM1
    EXPECT_EQ(modbussrv::devicePath(1, sources_), "/dev/ttyS0");
}

TEST_F(PortMap, LinesThatAreNoMappingAreSkipped) {
    write(userFile(), "COM1\n#COM1=/dev/commented\nCOM1 /dev/nothing\nCOMX=/dev/x\nCOM1=/dev/ttyUSB5\n");
    EXPECT_EQ(modbussrv::devicePath(1, sources_), "/dev/ttyUSB5");
    EXPECT_EQ(modbussrv::lookUpPortsFile((root_ / "missing.conf").string(), 1), "");
}

TEST_F(PortMap, PseudoTerminalsAreRecognisedThroughLinks) {
    EXPECT_FALSE(modbussrv::isPseudoTerminal("/dev/null"));
    EXPECT_FALSE(modbussrv::isPseudoTerminal("/nonexistent"));
    auto line = testsupport::ModbusTestSlave::rtu();
    EXPECT_TRUE(modbussrv::isPseudoTerminal(line->devicePath()));
    fs::create_symlink(line->devicePath(), root_ / "ttyLink");
    EXPECT_TRUE(modbussrv::isPseudoTerminal((root_ / "ttyLink").string()));
}

}  // namespace
