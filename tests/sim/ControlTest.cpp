// The control channel in the process: the commands and their refusals, word for word, and the FIFO's
// lines as they arrive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "Harness.h"
#include "UnitFixtures.h"
#include "sim/Control.h"
#include "sim/System.h"
#include "wire/UniqueFd.h"

using krvsim::Fault;
using krvsim::Station;

namespace {

using simtest::frozen;

// Every case starts from a fresh Station and Fault, so each acknowledgement depends on its own
// line alone; refusals are compared in full, including the list of accepted words.
TEST(Control, EachCommandIsAcknowledgedOrRefusedWithItsReason) {
    const struct {
        const char* line;
        const char* ack;
    } cases[] = {
        {"fault silent", "control: fault silent: ok"},
        {"fault loud",
         "control: fault loud: refused: unknown fault 'loud' (none, silent, exception=N, bad-crc, slow=MS, "
         "short)"},
        {"fault", "control: fault: refused: 'fault' takes 1 argument(s)"},
        {"freeze maybe", "control: freeze maybe: refused: freeze on or freeze off"},
        {"freeze on", "control: freeze on: ok"},
        {"stamp maybe", "control: stamp maybe: refused: stamp on or stamp off"},
        {"stamp on", "control: stamp on: ok"},
        {"step 0",
         "control: step 0: refused: the number of seconds must be a whole number from 1 to 100000, not '0'"},
        {"step 1 2", "control: step 1 2: refused: step takes at most 1 argument"},
        {"set xr 1 1", "control: set xr 1 1: refused: set hr, ir or di, not 'xr'"},
        {"set hr 70000 1",
         "control: set hr 70000 1: refused: the address must be a whole number from 0 to 65535, not '70000'"},
        {"set hr 400 65536", "control: set hr 400 65536: refused: value 65536 is outside 0 to 65535"},
        {"set ir 100 3",
         "control: set ir 100 3: refused: input register 100 follows the process and cannot be set"},
        {"volume -1",
         "control: volume -1: refused: the volume must be a whole number from 0 to 4294967295, not '-1'"},
        {"bogus",
         "control: bogus: refused: unknown command 'bogus' (fault, freeze, stamp, step, set, volume)"},
    };
    for (const auto& c : cases) {
        Station station(frozen());
        Fault fault;
        // The acknowledgement repeats the command line as it was given, then "ok" or "refused:"
        // with the reason.
        EXPECT_EQ(krvsim::runCommand(c.line, station, fault), c.ack);
    }
}

TEST(Control, ACommandActsOnTheStationAndTheFault) {
    Station station(frozen());
    Fault fault;
    EXPECT_EQ(krvsim::runCommand("fault slow=250", station, fault), "control: fault slow=250: ok");
    EXPECT_EQ(fault.kind, Fault::Kind::Slow);
    EXPECT_EQ(fault.value, 250);
    // The acknowledgement keeps the line as written, doubled and trailing spaces included, while
    // the fault word itself is still found.
    EXPECT_EQ(krvsim::runCommand("fault  bad-crc ", station, fault), "control: fault  bad-crc : ok");
    EXPECT_EQ(fault.kind, Fault::Kind::BadCrc);
    krvsim::runCommand("fault loud", station, fault);
    EXPECT_EQ(fault.kind, Fault::Kind::BadCrc);  // a refused fault leaves the one before

    krvsim::runCommand("set hr 404 61", station, fault);
    EXPECT_EQ(station.value(Station::Table::Holding, 404), 61);
    krvsim::runCommand("volume 70000", station, fault);
    EXPECT_EQ(station.volume(), 70000u);

    // A twin given the same volume and register 404 and stepped three times gives the volume that
    // "step 3" must reach, even though both stations are frozen.
    Station twin(frozen());
    twin.setVolume(70000);
    twin.set(Station::Table::Holding, 404, 61);
    for (int i = 0; i < 3; ++i) twin.step();
    krvsim::runCommand("step 3", station, fault);  // also while frozen
    EXPECT_EQ(station.volume(), twin.volume());
    // Freezing can be switched off again by command.
    krvsim::runCommand("freeze off", station, fault);
    EXPECT_FALSE(station.frozen());
}

TEST(Control, StampingMakesRegister109TellWhenARequestWasAnswered) {
    Station station(frozen());
    Fault fault;
    // Milliseconds since the epoch divided by 100 are tenths of a second, and % 36000 keeps them
    // within one hour; 12 min 3.4 s past the hour gives 7234.
    const auto tenths = [] {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() / 100 % 36000;
    };
    // With stamping still off, answering must leave input register 109 at 0.
    station.answering();
    EXPECT_EQ(station.value(Station::Table::InputRegister, 109), 0) << "off: the register keeps its value";
    krvsim::runCommand("stamp on", station, fault);
    EXPECT_TRUE(station.stamping());
    // before and after bracket the moment of answering, so a correct stamp lies between them.
    const long long before = tenths();
    station.answering();
    const long long read = station.value(Station::Table::InputRegister, 109);
    const long long after = tenths();
    // Within the hour the count only grows; at the turn of the hour it starts again at 0.
    EXPECT_TRUE((read >= before && read <= after) || after < before) << read;
    krvsim::runCommand("stamp off", station, fault);
    EXPECT_FALSE(station.stamping());
}

TEST(Control, ABlankLineIsNoCommand) {
    Station station(frozen());
    Fault fault;
    // A blank or whitespace-only line gives a result that tests false, that is, no
    // acknowledgement.
    EXPECT_FALSE(krvsim::runCommand("", station, fault));
    EXPECT_FALSE(krvsim::runCommand(" \t ", station, fault));
}

// Opening without blocking fails when no reader has the FIFO open, giving false instead of
// hanging; it writes until every byte is in or a write returns 0 or less, and is true only when
// all went.
bool write(const std::string& fifo, const std::string& bytes) {
    const wire::UniqueFd fd(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    if (!fd) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done == bytes.size();
}

TEST(ControlChannel, TakesWholeLinesAndKeepsAPartForItsEnd) {
    simtest::TempDir dir;
    const std::string path = dir.file("ctl");
    {
        // Constructing the channel creates the FIFO at the path, as the lstat below shows.
        krvsim::ControlChannel channel(path);
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        ASSERT_TRUE(write(path, "fault none\nfreeze o"));
        // The partial "freeze o" is held back; the next write's "n\n" completes it into "freeze
        // on", and the empty line between is handed on as "".
        EXPECT_EQ(channel.drain(), (std::vector<std::string>{"fault none"}));
        EXPECT_TRUE(channel.drain().empty());
        ASSERT_TRUE(write(path, "n\n\nstep 2\n"));
        EXPECT_EQ(channel.drain(), (std::vector<std::string>{"freeze on", "", "step 2"}));
    }
    struct stat st {};
    // Leaving the scope destroyed the channel, which removed the FIFO it had created.
    EXPECT_NE(lstat(path.c_str(), &st), 0) << "the FIFO it made is removed";
}

// 90000 characters without a newline arrive over three writes; nothing is returned while the line
// grows, and after the newline the over-long line is not handed on whole.
TEST(ControlChannel, ALineTooLongForACommandIsDropped) {
    simtest::TempDir dir;
    const std::string path = dir.file("ctl");
    krvsim::ControlChannel channel(path);
    // In parts, as a FIFO holds less than that at once.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(write(path, std::string(30000, 'x')));
        EXPECT_TRUE(channel.drain().empty());
    }
    ASSERT_TRUE(write(path, "\nfault none\n"));
    const auto lines = channel.drain();
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) EXPECT_LE(line.size(), 65536u);
    EXPECT_EQ(lines.back(), "fault none");
}

TEST(ControlChannel, AnExistingFifoIsKeptAndAnythingElseRefused) {
    simtest::TempDir dir;
    const std::string fifo = dir.file("ctl");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    { krvsim::ControlChannel channel(fifo); }
    struct stat st {};
    EXPECT_EQ(lstat(fifo.c_str(), &st), 0) << "a FIFO it did not make stays";

    const std::string file = dir.file("plain");
    std::ofstream(file) << "x";
    // For a plain file the constructor throws krvsim::Fatal naming the path.
    try {
        krvsim::ControlChannel channel(file);
        ADD_FAILURE() << "a plain file was taken for a FIFO";
    } catch (const krvsim::Fatal& e) {
        EXPECT_EQ(std::string(e.what()), file + " exists and is not a FIFO");
    }
}

}  // namespace
