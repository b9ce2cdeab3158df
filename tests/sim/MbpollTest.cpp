// mbpoll, a Modbus master written by others, against krv-sim over TCP and over a pseudo-terminal.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <thread>

#include "Harness.h"

using namespace simtest;
using namespace std::chrono_literals;

namespace {

// The volume as the window composes it: S = L + 65536 * M, then S / 10 rounded half to even.
long long composedVolume(int low, int high) {
    // S is in tenths of a litre and the high word counts whole multiples of 65536. For example,
    // low 128 and high 2 give 131200, and 131200 / 10 gives 13120 litres.
    const long long s = low + 65536LL * high;
    // std::nearbyint rounds in the current floating-point mode, which by default is
    // round-to-nearest-even. So 2.5 becomes 2, 3.5 becomes 4, and 6553.5 becomes 6554; these
    // halves are exact in a double.
    return static_cast<long long>(std::nearbyint(static_cast<double>(s) / 10.0));  // default mode: to even
}

// Lists the values for addresses first to first+count-1 in order. Any address missing from the
// parsed map becomes -99999, so a short or misnumbered reply shows as a mismatch in the comparison
// instead of throwing from at().
std::vector<int> range(const std::map<int, int>& v, int first, int count) {
    std::vector<int> out;
    for (int a = first; a < first + count; ++a) out.push_back(v.count(a) ? v.at(a) : -99999);
    return out;
}

// Each test runs once per transport parameter, "tcp" or "pty", and starts its own simulator inside
// the fixture's temporary directory.
class MbpollTest : public ::testing::TestWithParam<std::string> {
  protected:
    bool tcp() const { return GetParam() == "tcp"; }
    // Every test of the fixture controls its simulator through this FIFO path in the temporary
    // directory.
    std::string fifo() const { return dir_.file("ctl"); }

    // A frozen station at 10:00 unless `live`.
    void start(std::vector<std::string> extra = {}, bool live = false) {
        // Both transports add exactly two arguments. This keeps the empty control value at index
        // 3, where the line after the loop writes the FIFO path.
        std::vector<std::string> args;
        // Port 0 leaves the choice of port to the system; base() later reads the chosen port
        // through sim_->port().
        if (tcp())
            args = {"--tcp", "127.0.0.1:0"};
        else
            args = {"--pty", dir_.file("com1")};
        for (const char* a : {"--control", "", "--seed", "1", "--time", "600"}) args.emplace_back(a);
        // Index 3 is the "" after "--control". If the transport arguments changed their count,
        // this would overwrite the wrong argument.
        args[3] = fifo();
        // Freezing holds every value steady, so the tables of expected values in the tests stay
        // valid between reads.
        if (!live) args.emplace_back("--freeze");
        args.insert(args.end(), extra.begin(), extra.end());
        sim_ = std::make_unique<Sim>(args);
        ASSERT_TRUE(sim_->ready()) << sim_->errors();
    }

    // count 0: a write, for which mbpoll takes no -c.
    std::vector<std::string> base(const std::string& table, int ref, int count, const std::string& timeout) {
        // The mbpoll arguments give zero-based references (-0), slave 1 (-a), the table, the start
        // reference, a single poll (-1) and the timeout in seconds (-o).
        std::vector<std::string> a{"mbpoll"};
        if (tcp()) {
            for (const char* s : {"-m", "tcp", "-p"}) a.emplace_back(s);
            a.push_back(sim_->port());
        } else {
            for (const char* s : {"-m", "rtu", "-b", "9600", "-P", "none"}) a.emplace_back(s);
        }
        for (const std::string& s :
             {std::string("-0"), std::string("-a"), std::string("1"), std::string("-t"), table,
              std::string("-r"), std::to_string(ref), std::string("-1"), std::string("-o"), timeout})
            a.push_back(s);
        // With count 0 no -c is given, because write() appends the values to write after the
        // device instead.
        if (count > 0) {
            a.emplace_back("-c");
            a.push_back(std::to_string(count));
        }
        // The host or pseudo-terminal comes last, after all options.
        a.push_back(tcp() ? "127.0.0.1" : sim_->pts());
        return a;
    }

    Result read(const std::string& table, int ref, int count, const std::string& timeout = "1") {
        return run(base(table, ref, count, timeout));
    }

    // A failed read is recorded but does not stop the test. values() parses mbpoll's output into a
    // map keyed by reference, which the callers index with at().
    std::map<int, int> readOk(const std::string& table, int ref, int count) {
        const Result r = read(table, ref, count);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return values(r.out);
    }

    // One value goes out as a single-register write, several as a multiple-register write
    // (function 16), as the later test notes.
    Result write(int ref, const std::vector<int>& vals, const std::string& table = "4") {
        auto a = base(table, ref, 0, "1");
        for (int v : vals) a.push_back(std::to_string(v));
        return run(a);
    }

    // The reply is the simulator's text answer, which the tests compare with "ok" or a full
    // "refused: ..." line.
    std::string ctl(const std::string& command) { return sim_->control(fifo(), command); }

    TempDir dir_;
    std::unique_ptr<Sim> sim_;
};

struct MapCase {
    const char* name;
    const char* table;
    int ref;
    std::vector<int> expected;
};

TEST_P(MbpollTest, MapReadsBackAsDocumented) {
    start();
    // These are the values of a frozen station started by start() with its defaults. The last case
    // reads the two volume words at 101 and 102, which are zero when no --volume is given.
    const MapCase cases[] = {
        {"holding registers 400-416",
         "4",
         400,
         {12, 0, 0, 1440, 60, 90, 300, 350, 0, 0, 1, 7, 40, 1, 0, 1, 600}},
        {"input registers 100-109", "3", 100, {1, 0, 0, 72, 120, 150, 0, 0, 0, 0}},
        {"coils 0-15", "0", 0, {1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0}},
        {"discrete inputs 0-7", "1", 0, {1, 0, 0, 0, 1, 1, 0, 0}},
        {"volume low and high alone", "3", 101, {0, 0}},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.expected.size());
        // range() is applied to the parsed reply, so a missing or extra address fails the
        // comparison as well as a wrong value.
        EXPECT_EQ(range(readOk(c.table, c.ref, n), c.ref, n), c.expected);
    }
}

TEST_P(MbpollTest, AddressesOutsideTheMapAreIllegal) {
    start();
    // Each case reaches one address past an edge of its table: 399 is before 400, 416+2 covers
    // 417, 99, 109+2 covers 110, coils 15-16 and discrete input 8.
    const struct {
        const char* table;
        int ref, count;
    } cases[] = {{"4", 399, 2}, {"4", 416, 2}, {"3", 99, 1}, {"3", 109, 2}, {"0", 15, 2}, {"1", 8, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.ref));
        const Result r = read(c.table, c.ref, c.count);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("Illegal data address"), std::string::npos) << r.err;
    }
}

TEST_P(MbpollTest, LimitWritesReadBack) {
    start();
    const struct {
        int address, value;
    } writes[] = {{404, 55}, {405, 95}, {406, 450}, {407, 65535}, {404, 0}};
    // The expectation starts from the limits the frozen station reports at 404 to 407. Each write
    // then updates it, so every read checks that only the written register changed.
    std::map<int, int> expect{{404, 60}, {405, 90}, {406, 300}, {407, 350}};
    for (const auto& w : writes) {
        SCOPED_TRACE(w.address);
        // A single value is written by itself. 65535 and 0 are accepted too and read back as
        // written.
        const Result r = write(w.address, {w.value});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        expect[w.address] = w.value;
        EXPECT_EQ(range(readOk("4", 404, 4), 404, 4), range(expect, 404, 4));
    }
    // Several at once (function 16).
    ASSERT_EQ(write(404, {61, 89, 301, 349}).status, 0);
    EXPECT_EQ(range(readOk("4", 404, 4), 404, 4), (std::vector<int>{61, 89, 301, 349}));
}

TEST_P(MbpollTest, OtherWritesAreRefusedAndChangeNothing) {
    start();
    const struct {
        int ref;
        std::vector<int> vals;
        const char* table;
        const char* text;
    } cases[] = {{400, {5}, "4", "Illegal data address"},
                 {416, {5}, "4", "Illegal data address"},
                 {403, {1, 2}, "4", "Illegal data address"},
                 {407, {1, 2}, "4", "Illegal data address"},
                 {0, {0}, "0", "Illegal function"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ref);
        const Result r = write(c.ref, c.vals, c.table);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    }
    // After all the refusals, the whole holding map and coil 0 must still hold their starting
    // values, so a refused write left nothing half-done.
    EXPECT_EQ(range(readOk("4", 400, 17), 400, 17),
              (std::vector<int>{12, 0, 0, 1440, 60, 90, 300, 350, 0, 0, 1, 7, 40, 1, 0, 1, 600}));
    EXPECT_EQ(readOk("0", 0, 1).at(0), 1);
}

struct FaultCase {
    const char* fault;
    const char* timeout;
    const char* tcpText;
    const char* rtuText;
};

TEST_P(MbpollTest, EachFaultShowsAsAMasterSeesIt) {
    start();
    // Only bad-crc is reported differently by transport, and the silent and slow cases use a 0.3 s
    // timeout. With slow=900, the reply comes after mbpoll has given up.
    const FaultCase cases[] = {
        {"silent", "0.3", "Connection timed out", "Connection timed out"},
        {"slow=900", "0.3", "Connection timed out", "Connection timed out"},
        {"exception=2", "1", "Illegal data address", "Illegal data address"},
        {"exception=4", "1", "Slave device or server failure", "Slave device or server failure"},
        {"exception=6", "1", "Slave device or server is busy", "Slave device or server is busy"},
        {"exception=11", "1", "Target device failed to respond", "Target device failed to respond"},
        {"exception=200", "1", "Invalid exception code", "Invalid exception code"},
        {"bad-crc", "1", "Invalid data", "Invalid CRC"},
        {"short", "1", "Invalid data", "Invalid data"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(ctl(std::string("fault ") + c.fault), "ok");
        const Result r = read("4", 400, 17, c.timeout);
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_NE(r.err.find(tcp() ? c.tcpText : c.rtuText), std::string::npos) << r.err;
        // A failed poll must print no values at all, including partial ones.
        EXPECT_TRUE(values(r.out).empty()) << r.out;
        // Switched off, the next request is answered in full.
        ASSERT_EQ(ctl("fault none"), "ok");
        // The reply of slow=900 is still pending. Waiting 700 ms after the 300 ms timeout lets it
        // arrive and be discarded, so it is not taken as the answer to the next read.
        if (std::string(c.fault).starts_with("slow"))
            std::this_thread::sleep_for(700ms);  // let the late reply pass
        EXPECT_EQ(readOk("4", 400, 17).size(), 17u);
    }
}

TEST_P(MbpollTest, ShortReplyCarriesFewerValues) {
    start({"--fault", "short"});
    auto a = base("4", 400, 3, "1");
    // Inserted right after the program name, so -v comes before every other option.
    a.insert(a.begin() + 1, "-v");
    const Result r = run(a);
    EXPECT_NE(r.status, 0);
    // mbpoll -v shows the reply as <XX> bytes; its byte count is that of two registers, not three.
    std::string reply;
    std::istringstream lines(r.out + r.err);
    // The last line starting with "<" is taken as the raw reply dump.
    for (std::string l; std::getline(lines, l);)
        if (l.starts_with("<")) reply = l;
    // In RTU the byte count follows the slave address and function code (index 2). In TCP it
    // follows the 7-byte header and the function code (index 8). Each byte prints as four
    // characters, so for TCP the count sits at offset 32.
    const std::size_t countAt = tcp() ? 8 : 2;
    ASSERT_GE(reply.size(), (countAt + 1) * 4) << r.out << r.err;
    // "<04>" is four data bytes, which is two registers against the three asked for.
    EXPECT_EQ(reply.substr(countAt * 4, 4), "<04>") << reply;
    // Coils: 16 asked, 8 delivered.
    const Result coils = read("0", 0, 16);
    // The short coil reply carries one byte for 16 coils, and mbpoll rejects it.
    EXPECT_NE(coils.err.find("Invalid data"), std::string::npos) << coils.err;
}

TEST_P(MbpollTest, SlowAnswerWithinTheTimeOutArrives) {
    start({"--fault", "slow=150"});
    // 150 ms lies well within the default 1 s timeout, so the read succeeds with the usual values.
    const auto v = readOk("3", 100, 10);
    EXPECT_EQ(range(v, 100, 3), (std::vector<int>{1, 0, 0}));
}

TEST_P(MbpollTest, FaultGivenAtStartAppliesUntilSwitchedOff) {
    start({"--fault", "exception=3"});
    const Result r = read("4", 400, 1);
    EXPECT_NE(r.err.find("Illegal data value"), std::string::npos) << r.err;
    ASSERT_EQ(ctl("fault none"), "ok");
    EXPECT_EQ(readOk("4", 400, 1).at(400), 12);
    // An unknown fault is refused, and the fault already in force (none) stays, as the read after
    // it shows.
    EXPECT_EQ(ctl("fault loud"),
              "refused: unknown fault 'loud' (none, silent, exception=N, bad-crc, slow=MS, short)");
    EXPECT_EQ(readOk("4", 400, 1).at(400), 12);
}

TEST_P(MbpollTest, WritesUnderAFaultFollowItsKind) {
    start();
    // A silent slave takes nothing in; a damaged reply still means the slave carried the write out.
    ASSERT_EQ(ctl("fault silent"), "ok");
    // Built inline because write() always uses a 1 s timeout and the silent slave needs only 0.3
    // s.
    EXPECT_NE(run([&] {
                  auto a = base("4", 407, 0, "0.3");
                  a.push_back("111");
                  return a;
              }())
                  .status,
              0);
    ASSERT_EQ(ctl("fault bad-crc"), "ok");
    EXPECT_NE(write(406, {222}).status, 0);
    ASSERT_EQ(ctl("fault none"), "ok");
    // 407 still holds 350, so the write sent to the silent slave was not carried out. 406 holds
    // 222, so the write answered with a damaged CRC was carried out.
    EXPECT_EQ(range(readOk("4", 406, 2), 406, 2), (std::vector<int>{222, 350}));
}

struct VolumeCase {
    // start is the raw counter S, rate is what each step adds to it, and low/high/litres are the
    // expected register words and composed volume.
    unsigned long long start;
    int rate, steps;
    int low, high;
    long long litres;
};

TEST_P(MbpollTest, VolumeRegistersComposeAsTheWindowComposesThem) {
    const VolumeCase cases[] = {
        {0, 400, 0, 0, 0, 0},
        {25, 400, 0, 25, 0, 2},                          // 2.5 goes to the even 2
        {35, 400, 0, 35, 0, 4},                          // 3.5 goes to 4
        {65535, 1, 0, 65535, 0, 6554},                   // 6553.5 goes to the even 6554
        {65535, 1, 1, 0, 1, 6554},                       // the low word carries into the high word
        {64736, 400, 2, 0, 1, 6554},                     // 64736 + 800 = 65536
        {130000, 400, 3, 128, 2, 13120},                 // 131200
        {4294967295ull, 1, 0, 65535, 65535, 429496730},  // 429496729.5 goes to the even neighbour
        {4294967295ull, 1, 1, 0, 0, 0},                  // the counter wraps like the controller's
    };
    for (const VolumeCase& c : cases) {
        SCOPED_TRACE(c.start);
        // Each case gets a fresh frozen station and resets it at the end of the loop, so the next
        // case's --volume and --rate take effect.
        start({"--volume", std::to_string(c.start), "--rate", std::to_string(c.rate)});
        if (c.steps) {
            // Each step adds rate to the counter: 64736 + 2 * 400 = 65536, which carries into the
            // high word.
            ASSERT_EQ(ctl("step " + std::to_string(c.steps)), "ok");
        }
        const auto v = readOk("3", 100, 10);
        ASSERT_EQ(v.size(), 10u);
        EXPECT_EQ(v.at(101), c.low);
        EXPECT_EQ(v.at(102), c.high);
        EXPECT_EQ(composedVolume(v.at(101), v.at(102)), c.litres);
        // The pair read alone says the same.
        EXPECT_EQ(range(readOk("3", 101, 1), 101, 1), std::vector<int>{c.low});
        EXPECT_EQ(range(readOk("3", 102, 1), 102, 1), std::vector<int>{c.high});
        sim_.reset();
    }
}

TEST_P(MbpollTest, LiveDeliveryCarriesTheLowWordIntoTheHighWord) {
    // 65536 - 1200 = 64336, which is three seconds' delivery at 400 tenths of a litre a second
    // short of a carry.
    const long long startVolume = 65536 - 3 * 400;
    start({"--volume", std::to_string(startVolume)}, /*live=*/true);
    long long last = -1;
    // Up to 60 reads, 100 ms apart (about 6 s), ending early once the counter reaches 65536.
    for (int i = 0; i < 60 && last < 65536; ++i) {
        // Both words are read in one request, so the composed value is never made of a low word
        // and a high word from different moments.
        const auto v = readOk("3", 101, 2);
        ASSERT_EQ(v.size(), 2u);
        const long long s = v.at(101) + 65536LL * v.at(102);
        // last starts at -1, so the first read is compared with the starting volume instead.
        EXPECT_GE(s, std::max(last, startVolume));
        EXPECT_EQ((s - startVolume) % 400, 0) << s;  // whole seconds of 40 l each
        last = s;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_GE(last, 65536) << "no carry within 6 s";
    const auto v = readOk("3", 101, 2);
    EXPECT_GE(v.at(102), 1);
}

TEST_P(MbpollTest, Status2WhenALimitIsPassed) {
    start();
    const struct {
        int address, value, normal;
    } cases[] = {{404, 80, 60}, {405, 70, 90}, {406, 100, 300}, {407, 149, 350}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Status 1 before each case shows the previous case was fully undone.
        EXPECT_EQ(readOk("3", 100, 1).at(100), 1);
        ASSERT_EQ(write(c.address, {c.value}).status, 0);
        EXPECT_EQ(readOk("3", 100, 1).at(100), 2);
        const auto coils = readOk("0", 0, 16);
        // Coils are read from 0, so index 15 is coil 15 and index 5 is coil 5.
        EXPECT_EQ(coils.at(15), 1) << "alarm";
        EXPECT_EQ(coils.at(5), 0) << "gate valve 1 closed";
        ASSERT_EQ(write(c.address, {c.normal}).status, 0);
        EXPECT_EQ(readOk("3", 100, 1).at(100), 1);
    }
    // Exactly at a limit is still within it: temperature 150 against 150.
    ASSERT_EQ(write(407, {150}).status, 0);
    EXPECT_EQ(readOk("3", 100, 1).at(100), 1);
}

TEST_P(MbpollTest, ControlSetsValuesAndRefusesDerivedOnes) {
    start();
    EXPECT_EQ(ctl("set ir 108 36"), "ok");
    // Holding register 416 is not writable over Modbus, as the refused writes above show, but the
    // control channel can set it.
    EXPECT_EQ(ctl("set hr 416 1439"), "ok");
    EXPECT_EQ(ctl("set ir 100 3"), "refused: input register 100 follows the process and cannot be set");
    EXPECT_EQ(ctl("set coil 1 1"), "refused: coil 1 follows the process and cannot be set");
    EXPECT_EQ(ctl("set hr 417 1"), "refused: no such address: 417");
    EXPECT_EQ(ctl("set hr 400 65536"), "refused: value 65536 is outside 0 to 65535");
    EXPECT_EQ(ctl("volume 70000"), "ok");
    const auto v = readOk("3", 100, 10);
    EXPECT_EQ(v.at(100), 7);  // error bit 5: SWP/ESP failure blocks the station
    EXPECT_EQ(v.at(108), 36);
    // 70000 splits into 70000 - 65536 = 4464 in the low word and 1 in the high word.
    EXPECT_EQ(v.at(101), 70000 - 65536);
    EXPECT_EQ(v.at(102), 1);
    EXPECT_EQ(readOk("4", 416, 1).at(416), 1439);
}

// The parameter names the instantiations, giving test names ending in /tcp and /pty.
INSTANTIATE_TEST_SUITE_P(Transports, MbpollTest, ::testing::Values("tcp", "pty"),
                         [](const auto& info) { return info.param; });

}  // namespace
