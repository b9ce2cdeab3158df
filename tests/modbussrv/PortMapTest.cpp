// Port numbers to devices: the environment, then the user's ports.conf, then the
// system's, then /dev/ttyS<N-1>.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "modbussrv/Link.h"
#include "modbussrv/PortMap.h"
#include "support/ModbusTestSlave.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary directory with its own HOME, holding the user's ports.conf, and
// a system file path under the same root, so no real configuration reaches the lookups.
class PortMap : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/modbussrv-portmap-XXXXXX";
        // mkdtemp replaces the XXXXXX in tmpl in place, which is why root_ is read from tmpl only
        // after it succeeds.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        home_ = root_ / "home";
        fs::create_directories(home_ / ".config/modbussrv");
        // HOME is saved before it is overridden so TearDown can put it back for later tests in the
        // process.
        if (const char* h = std::getenv("HOME")) oldHome_ = h;
        setenv("HOME", home_.c_str(), 1);
        // Only the variables for ports these tests use are cleared, so a value set on the machine
        // running the tests cannot win over the files.
        for (int n : {1, 2, 3, 4, 12}) unsetenv(("MODBUSSRV_COM" + std::to_string(n)).c_str());
        // The system file does not exist until a test writes it; until then this source holds
        // nothing.
        sources_.systemFile = (root_ / "etc-ports.conf").string();
    }
    void TearDown() override {
        // An empty saved HOME is treated as unset and HOME is removed rather than set to an empty
        // string.
        if (oldHome_.empty()) {
            unsetenv("HOME");
        } else {
            setenv("HOME", oldHome_.c_str(), 1);
        }
        fs::remove_all(root_);
    }
    // The temporary stream creates or truncates the file and is flushed and closed at the end of
    // the statement, before the next lookup reads it.
    void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
    fs::path userFile() const { return home_ / ".config/modbussrv/ports.conf"; }

    fs::path root_, home_;
    std::string oldHome_;
    modbussrv::PortSources sources_;
};

// With no variable and no file naming the port, port N falls back to /dev/ttyS<N-1>: 12 gives
// /dev/ttyS11.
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
    // With the variable empty, the user file's value is taken over the system file's.
    EXPECT_EQ(modbussrv::devicePath(1, sources_), "/dev/ttyUSB9");
    unsetenv("MODBUSSRV_COM1");
}

TEST_F(PortMap, UserFileBeforeSystemFile) {
    // COM3 is present but empty here, so its lookup has to go on to the system file.
    write(userFile(), "# serial adapters\n  com2 = /dev/ttyUSB1  \nCOM3=\nCOM12=/dev/ttyACM0\n");
    write(sources_.systemFile, "COM2=/dev/ttyUSB7\nCOM3=/dev/ttyUSB3\nCOM4=/dev/ttyUSB4\n");
    EXPECT_EQ(modbussrv::devicePath(2, sources_), "/dev/ttyUSB1");   // key regardless of case, blanks ignored
    EXPECT_EQ(modbussrv::devicePath(3, sources_), "/dev/ttyUSB3");   // an empty value names nothing
    EXPECT_EQ(modbussrv::devicePath(4, sources_), "/dev/ttyUSB4");   // only in the system file
    EXPECT_EQ(modbussrv::devicePath(12, sources_), "/dev/ttyACM0");  // COM12 is not COM1
    EXPECT_EQ(modbussrv::devicePath(1, sources_), "/dev/ttyS0");
}

TEST_F(PortMap, LinesThatAreNoMappingAreSkipped) {
    // None of the first four lines is a mapping (no '=', commented out, or no port number), so
    // only the last one counts.
    write(userFile(), "COM1\n#COM1=/dev/commented\nCOM1 /dev/nothing\nCOMX=/dev/x\nCOM1=/dev/ttyUSB5\n");
    EXPECT_EQ(modbussrv::devicePath(1, sources_), "/dev/ttyUSB5");
    // A file that cannot be opened yields the empty string, the same as a file with no entry for
    // the port.
    EXPECT_EQ(modbussrv::lookUpPortsFile((root_ / "missing.conf").string(), 1), "");
}

TEST_F(PortMap, PseudoTerminalsAreRecognisedThroughLinks) {
    EXPECT_FALSE(modbussrv::isPseudoTerminal("/dev/null"));
    EXPECT_FALSE(modbussrv::isPseudoTerminal("/nonexistent"));
    auto line = testsupport::ModbusTestSlave::rtu();
    EXPECT_TRUE(modbussrv::isPseudoTerminal(line->devicePath()));
    // The link lives under the temporary root, so TearDown removes it with the rest.
    fs::create_symlink(line->devicePath(), root_ / "ttyLink");
    EXPECT_TRUE(modbussrv::isPseudoTerminal((root_ / "ttyLink").string()));
}

TEST_F(PortMap, DeviceServersAreNamedInEveryPlace) {
    setenv("MODBUSSRV_COM1", "tcp://127.0.0.1:4001", 1);
    write(userFile(), "COM2=tcp://[::1]:4002\n");
    write(sources_.systemFile, "COM2=/dev/ttyUSB2\nCOM3 = tcp://device-server.lan:950\n");
    EXPECT_EQ(modbussrv::devicePath(1, sources_), "tcp://127.0.0.1:4001");
    EXPECT_EQ(modbussrv::devicePath(2, sources_), "tcp://[::1]:4002");
    EXPECT_EQ(modbussrv::devicePath(3, sources_), "tcp://device-server.lan:950");
    unsetenv("MODBUSSRV_COM1");

    struct Case {
        const char* device;
        const char* host;
        const char* port;
    };
    for (const Case& k :
         {Case{"tcp://127.0.0.1:4001", "127.0.0.1", "4001"}, Case{"tcp://[::1]:4002", "::1", "4002"},
          Case{"tcp://device-server.lan:950", "device-server.lan", "950"}}) {
        modbussrv::DeviceServer server;
        EXPECT_TRUE(modbussrv::isDeviceServer(k.device));
        EXPECT_EQ(modbussrv::parseDeviceServer(k.device, server), "") << k.device;
        EXPECT_EQ(server.host, k.host);
        EXPECT_EQ(server.port, k.port);
    }
    EXPECT_FALSE(modbussrv::isDeviceServer("/dev/ttyUSB0"));
    // A string with an upper-case scheme and a port followed by a letter is not taken as a device
    // server.
    EXPECT_FALSE(modbussrv::isDeviceServer("TCP://127.0.0.1:4001x"));
}

// The device server runs its wire at the baud rate: the line over it is timed as a serial
// line of the same settings, where a pseudo-terminal (no wire) hands bytes over at once.
TEST_F(PortMap, ADeviceServerLinkIsAnRtuLineTimedByTheBaudRate) {
    auto pty = testsupport::ModbusTestSlave::rtu();
    for (int baud : {9600, 19200, 115200}) {
        modbussrv::SerialSettings s;
        s.port = 7;
        s.baud = baud;
        s.parity = 2;
        // COM7 is remapped between the two calls, so each link is built from the value in force at
        // its own call: the pseudo-terminal first, then the device server.
        setenv("MODBUSSRV_COM7", pty->devicePath().c_str(), 1);
        const auto serial = modbussrv::makeSerialLink(s);
        setenv("MODBUSSRV_COM7", "tcp://127.0.0.1:4001", 1);
        const auto server = modbussrv::makeSerialLink(s);
        EXPECT_EQ(server->name(), "Com7 (tcp://127.0.0.1:4001)");
        EXPECT_EQ(server->framing(), modbussrv::Link::Framing::Rtu);
        EXPECT_EQ(server->maxUnit(), 247);
        EXPECT_GT(server->characterTime(), 0);
        EXPECT_EQ(server->characterTime(), serial->characterTime()) << baud;
        // Its frame timings are the wire's, but no answer is refused for coming early: the
        // device server passes bytes on in its own time.
        EXPECT_EQ(server->wireTime(8), 0) << baud;
    }
    // SetUp does not clear COM7, so the test clears it itself before it ends.
    unsetenv("MODBUSSRV_COM7");
}

}  // namespace
