// krv-sim as a process: its command line, its devices, its signals, several masters at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "Harness.h"
#include "wire/ModbusContext.h"
#include "wire/UniqueFd.h"

using namespace simtest;
using namespace std::chrono_literals;

namespace {

using Ctx = wire::ModbusContext;

// The context is returned already connected, with a 2 s response timeout. An empty context means
// failure, so callers test it as a bool.
Ctx tcpMaster(const std::string& port, int unit = 1) {
    Ctx ctx(modbus_new_tcp("127.0.0.1", std::stoi(port)));
    if (!ctx) return ctx;
    modbus_set_slave(ctx.get(), unit);
    modbus_set_response_timeout(ctx.get(), 2, 0);
    if (!wire::connect(ctx.get())) return Ctx();
    return ctx;
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

// User and system CPU time of a process, in clock ticks.
long cpuTicks(pid_t pid) {
    // Fields 14 and 15 of /proc/<pid>/stat are utime and stime in clock ticks.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The command name in parentheses may itself contain spaces or ')'. Cutting after the last ')'
    // and the space that follows lands on field 3, the state, where the loop's count begins.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

TEST(Process, HelpDocumentsEveryOptionAndTheMap) {
    const Result r = run({simPath(), "--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* option :
         {"--tcp",   "--rtu-tcp", "--rtu",     "--pty",        "--baud", "--parity", "--data",      "--stop",
          "--slave", "--fault",   "--control", "--freeze",     "--seed", "--volume", "--rate",      "--time",
          "--hours", "--errors",  "--station", "--verbose",    "--help", "silent",   "exception=N", "bad-crc",
          "slow=MS", "short",     "step",      "set hr|ir|di", "SIGTERM"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    // Each address must appear with spaces on both sides, so 400 is not found inside a longer
    // number such as 4000.
    for (int a = 400; a <= 416; ++a)
        EXPECT_NE(r.out.find(" " + std::to_string(a) + " "), std::string::npos) << a;
    for (int a = 100; a <= 109; ++a)
        EXPECT_NE(r.out.find(" " + std::to_string(a) + " "), std::string::npos) << a;
}

TEST(Process, BadCommandLineExitsWith2AndSaysWhy) {
    const struct {
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
        {{}, "give one of --tcp, --rtu, --pty and --rtu-tcp"},
        {{"--tcp", "x:y"}, "the port must be digits"},
        {{"--fault", "loud", "--tcp", "0"}, "unknown fault 'loud'"},
        {{"--rtu", "/dev/ttyS0", "--baud", "12345"}, "--baud 12345 is not a standard serial speed"},
        {{"--tcp", "0", "extra"}, "unknown argument 'extra'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{simPath()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Result r = run(argv);
        // Exit status 2 means a bad command line. Every message must also point at --help.
        EXPECT_EQ(r.status, 2) << c.text;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos);
    }
}

TEST(Process, UnusableDeviceExitsWith1AndNamesIt) {
    TempDir dir;
    { std::ofstream(dir.file("file")) << "keep me\n"; }
    mkdir(dir.file("sub").c_str(), 0700);
    const struct {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"--rtu", dir.file("none")}, dir.file("none") + ": cannot open: No such file or directory"},
        {{"--rtu", "/dev/null"}, "/dev/null: cannot open"},
        {{"--pty", dir.file("file")}, dir.file("file") + " exists and is not a symbolic link"},
        {{"--pty", dir.file("missing/com1")}, "cannot create the link " + dir.file("missing/com1")},
        {{"--tcp", "0", "--control", dir.file("file")}, dir.file("file") + " exists and is not a FIFO"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{simPath()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Result r = run(argv);
        EXPECT_EQ(r.status, 1) << c.text << "\n" << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    }
    // The file still holds its text, so neither refusal replaced or truncated it.
    std::ifstream in(dir.file("file"));
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep me");
}

TEST(Process, PortInUseExitsWith1) {
    // Binding to port 0 on loopback and listening takes a free port. getsockname reads which one,
    // and the simulator is then pointed at it.
    wire::UniqueFd s(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(s.get(), 1), 0);
    socklen_t len = sizeof a;
    getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len);
    const std::string port = std::to_string(ntohs(a.sin_port));
    const Result r = run({simPath(), "--tcp", "127.0.0.1:" + port});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot listen on 127.0.0.1:" + port + ": Address already in use"),
              std::string::npos)
        << r.err;
}

TEST(Process, StopsCleanlyOnSignalsRemovingLinkAndFifo) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        const std::string link = dir.file("com1"), fifo = dir.file("ctl");
        Sim sim({"--pty", link, "--control", fifo});
        ASSERT_TRUE(sim.ready()) << sim.errors();
        // readlink writes no terminating NUL. The zeroed buffer and the size minus one keep the
        // string terminated.
        char target[256] = {};
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), sim.pts());
        EXPECT_TRUE(exists(fifo));
        // Each of the three signals must give exit status 0 and remove both the link and the FIFO
        // the simulator created.
        EXPECT_EQ(sim.stop(sig), 0);
        EXPECT_FALSE(exists(link));
        EXPECT_FALSE(exists(fifo));
    }
}

TEST(Process, StaleLinkIsReplacedAndAnExistingFifoKept) {
    TempDir dir;
    const std::string link = dir.file("com1"), fifo = dir.file("ctl");
    // A link to a pseudo-terminal that does not exist, as left behind by an earlier run. It must
    // be replaced, not refused.
    ASSERT_EQ(symlink("/dev/pts/nonexistent", link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Sim sim({"--pty", link, "--control", fifo});
    ASSERT_TRUE(sim.ready()) << sim.errors();
    const Result r = run({"mbpoll", "-m", "rtu", "-b", "9600", "-P", "none", "-0", "-a", "1", "-t", "4", "-r",
                          "411", "-c", "1", "-1", link});
    // Reading through the replaced link shows it now leads to this simulator's pseudo-terminal.
    EXPECT_EQ(values(r.out)[411], 7) << r.out << r.err;
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    EXPECT_FALSE(exists(link));
    EXPECT_TRUE(exists(fifo)) << "a FIFO it did not create stays";
}

TEST(Process, MasterClosingAndReopeningThePtyNeverMakesItSpin) {
    TempDir dir;
    Sim sim({"--pty", dir.file("com1"), "--freeze"});
    ASSERT_TRUE(sim.ready()) << sim.errors();
    // Five runs of mbpoll each open and close the pseudo-terminal, leaving hang-ups on the line.
    for (int i = 0; i < 5; ++i) {
        const Result r = run({"mbpoll", "-m", "rtu", "-b", "9600", "-P", "none", "-0", "-a", "1", "-t", "4",
                              "-r", "400", "-c", "17", "-1", sim.pts()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(values(r.out).size(), 17u);
    }
    // With no master on the line it sleeps in poll(): a spin on a hang-up would burn a whole second.
    const long before = cpuTicks(sim.pid());
    std::this_thread::sleep_for(1500ms);
    const long used = cpuTicks(sim.pid()) - before;
    // Less than half a second's ticks over a 1.5 s idle period; a busy loop would use about a
    // whole second.
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << "CPU ticks while idle: " << used;
    EXPECT_EQ(sim.stop(SIGTERM), 0);
}

TEST(Process, LateReplyToAMasterThatHasClosedThePtyIsLost) {
    TempDir dir;
    const std::string fifo = dir.file("ctl");
    Sim sim({"--pty", dir.file("com1"), "--freeze", "--fault", "slow=300", "--control", fifo});
    ASSERT_TRUE(sim.ready()) << sim.errors();
    const auto mb = [&](const char* ref, const char* count, const char* timeout) {
        return run({"mbpoll", "-m", "rtu", "-b", "9600", "-P",  "none", "-0", "-a",    "1",
                    "-t",     "4",  "-r",  ref,  "-c",   count, "-1",   "-o", timeout, sim.pts()});
    };
    // 0.1 s is shorter than slow=300, so mbpoll gives up and closes the line before the reply is
    // sent.
    const Result gone = mb("400", "2", "0.1");
    EXPECT_NE(gone.err.find("Connection timed out"), std::string::npos) << gone.err;
    ASSERT_EQ(sim.control(fifo, "fault none"), "ok");
    std::this_thread::sleep_for(500ms);  // the late reply goes out while nobody has the line open
    // The reply must be 411's alone. Had the late reply to 400 been kept, it would have been read
    // in its place.
    const Result next = mb("411", "1", "1");
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(values(next.out), (std::map<int, int>{{411, 7}}));
    // A master that keeps the line open gets the late reply, as from a real slow slave.
    ASSERT_EQ(sim.control(fifo, "fault slow=300"), "ok");
    Ctx ctx(modbus_new_rtu(sim.pts().c_str(), 9600, 'N', 8, 1));
    ASSERT_EQ(modbus_connect(ctx.get()), 0);
    modbus_set_slave(ctx.get(), 1);
    // 100 ms expires before the 300 ms delay, so the read fails while the context keeps the line
    // open.
    modbus_set_response_timeout(ctx.get(), 0, 100000);
    std::uint16_t reg = 0;
    EXPECT_EQ(modbus_read_registers(ctx.get(), 400, 1, &reg), -1);
    std::this_thread::sleep_for(400ms);
    std::uint8_t rsp[MODBUS_RTU_MAX_ADU_LENGTH];
    modbus_set_response_timeout(ctx.get(), 1, 0);
    // Seven bytes are the address, function, byte count, two data bytes and two CRC bytes. rsp[4]
    // is the low byte of register 400.
    EXPECT_EQ(modbus_receive_confirmation(ctx.get(), rsp), 7);
    EXPECT_EQ(rsp[4], 12);
}

TEST(Process, RtuSlaveAddressFilterAndBroadcastWrite) {
    TempDir dir;
    Sim sim({"--pty", dir.file("com1"), "--freeze", "--slave", "5"});
    ASSERT_TRUE(sim.ready()) << sim.errors();
    const auto mb = [&](const std::string& unit, std::vector<std::string> more) {
        std::vector<std::string> a{"mbpoll", "-m", "rtu", "-b", "9600", "-P", "none",
                                   "-0",     "-a", unit,  "-1", "-o",   "0.3"};
        a.insert(a.end(), more.begin(), more.end());
        a.push_back(sim.pts());
        return run(a);
    };
    // With --slave 5, a request for unit 1 is ignored, so mbpoll times out.
    const Result other = mb("1", {"-t", "4", "-r", "400"});
    EXPECT_NE(other.err.find("Connection timed out"), std::string::npos) << other.err;
    EXPECT_EQ(values(mb("5", {"-t", "4", "-r", "400"}).out)[400], 12);
    // A broadcast write (address 0) is carried out, and answered by nobody.
    Ctx ctx(modbus_new_rtu(sim.pts().c_str(), 9600, 'N', 8, 1));
    ASSERT_TRUE(ctx);
    ASSERT_EQ(modbus_connect(ctx.get()), 0) << modbus_strerror(errno);
    modbus_set_slave(ctx.get(), 0);
    modbus_set_response_timeout(ctx.get(), 0, 300000);
    // Unit 0 is broadcast. No reply comes, so libmodbus times out, yet the write is still applied.
    EXPECT_EQ(modbus_write_register(ctx.get(), 405, 77), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // Closing the context releases the line before mbpoll opens it to check 405.
    ctx.reset();
    EXPECT_EQ(values(mb("5", {"-t", "4", "-r", "405"}).out)[405], 77);
}

TEST(Process, RtuOnADeviceThatIsAPseudoTerminal) {
    int m = -1, s = -1;
    ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
    const wire::UniqueFd masterSide(m), slaveSide(s);
    // The simulator opens the slave side by name, and this test speaks on the master side m.
    const std::string name = ptsname(m);
    // The other side for the simulator; ours is the master side.
    Sim sim({"--rtu", name, "--freeze"});
    ASSERT_TRUE(sim.ready()) << sim.errors();
    EXPECT_TRUE(std::any_of(sim.lines().begin(), sim.lines().end(), [](const std::string& l) {
        return l.find("carries no parity bits: opened without parity") != std::string::npos;
    }));
    Ctx ctx(modbus_new_rtu(name.c_str(), 9600, 'N', 8, 1));
    ASSERT_TRUE(ctx);
    modbus_set_slave(ctx.get(), 1);
    modbus_set_response_timeout(ctx.get(), 2, 0);
    {
        // modbus_connect is never called. The requests go over m as lent by the loan for this
        // block only.
        wire::SocketLoan loan(ctx.get(), m);
        std::uint16_t regs[3] = {};
        // Input registers 103 to 105 hold the frozen values 72, 120 and 150.
        EXPECT_EQ(modbus_read_input_registers(ctx.get(), 103, 3, regs), 3) << modbus_strerror(errno);
        EXPECT_EQ(regs[0], 72);
        EXPECT_EQ(regs[1], 120);
        EXPECT_EQ(regs[2], 150);
    }
    // A second simulator on the same device finds it locked.
    const Result second = run({simPath(), "--rtu", name});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("is in use by another program"), std::string::npos) << second.err;
    EXPECT_EQ(sim.stop(SIGTERM), 0);
}

TEST(Process, TcpServesSeveralMastersAtOnce) {
    Sim sim({"--tcp", "127.0.0.1:0", "--freeze"});
    ASSERT_TRUE(sim.ready()) << sim.errors();
    std::vector<Ctx> masters;
    for (int i = 0; i < 5; ++i) {
        masters.push_back(tcpMaster(sim.port()));
        ASSERT_TRUE(masters.back()) << modbus_strerror(errno);
    }
    for (int round = 0; round < 3; ++round) {
        for (auto& ctx : masters) {
            std::uint16_t regs[17];
            ASSERT_EQ(modbus_read_registers(ctx.get(), 400, 17, regs), 17) << modbus_strerror(errno);
            // The reads start at 400, so index 11 is register 411.
            EXPECT_EQ(regs[11], 7);
        }
    }
    // One master gone changes nothing for the others.
    masters.erase(masters.begin());
    std::uint8_t bits[16];
    EXPECT_EQ(modbus_read_bits(masters[0].get(), 0, 16, bits), 16);
    EXPECT_EQ(bits[7], 1);
}

TEST(Process, TcpAnswersItsUnitAnd255Only) {
    Sim sim({"--tcp", "127.0.0.1:0", "--freeze", "--slave", "3"});
    ASSERT_TRUE(sim.ready()) << sim.errors();
    // Unit 3 is the configured slave, and 255 is also answered over TCP.
    for (int unit : {3, 255}) {
        Ctx ctx = tcpMaster(sim.port(), unit);
        std::uint16_t reg = 0;
        EXPECT_EQ(modbus_read_registers(ctx.get(), 400, 1, &reg), 1) << unit;
    }
    // Unit 4 goes unanswered, and the 300 ms timeout shown by ETIMEDOUT keeps the wait short.
    Ctx other = tcpMaster(sim.port(), 4);
    modbus_set_response_timeout(other.get(), 0, 300000);
    std::uint16_t reg = 0;
    EXPECT_EQ(modbus_read_registers(other.get(), 400, 1, &reg), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(Process, SlowReplyKeepsServingOtherMasters) {
    TempDir dir;
    const std::string fifo = dir.file("ctl");
    Sim sim({"--tcp", "127.0.0.1:0", "--freeze", "--fault", "slow=1500", "--control", fifo, "--verbose"});
    ASSERT_TRUE(sim.ready()) << sim.errors();
    Ctx late = tcpMaster(sim.port()), quick = tcpMaster(sim.port());
    ASSERT_TRUE(late && quick);
    // The late master's request goes out under slow=1500 ...
    const std::uint8_t raw[] = {1, 3, 0x01, 0x90, 0, 1};  // read holding register 400
    ASSERT_GT(modbus_send_raw_request(late.get(), raw, sizeof raw), 0);
    // Waiting for the verbose line shows the slow reply is already scheduled. Only then is the
    // fault switched off, so only later requests escape it.
    ASSERT_TRUE(sim.waitForError("answered (slow=1500)")) << sim.errors();
    ASSERT_EQ(sim.control(fifo, "fault none"), "ok");
    // ... and the other master is answered meanwhile, before the late reply is due.
    std::uint16_t reg = 0;
    const auto t0 = std::chrono::steady_clock::now();
    // The quick master's reply must come while the late one is still pending; the timing check
    // below confirms it.
    ASSERT_EQ(modbus_read_registers(quick.get(), 400, 1, &reg), 1);
    EXPECT_EQ(reg, 12);
    // The late reply arrives still, with the late master's transaction.
    std::uint8_t rsp[MODBUS_TCP_MAX_ADU_LENGTH];
    modbus_set_response_timeout(late.get(), 3, 0);
    const int n = modbus_receive_confirmation(late.get(), rsp);
    // 11 bytes are the 7-byte header, the function, the byte count and one register. rsp[7] is the
    // function and rsp[10] the low byte of 400.
    ASSERT_EQ(n, 11) << modbus_strerror(errno);
    // Measured from just before the quick read. The late reply is due 1.5 s after its request, so
    // it must come at least 1 s later.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1000ms) << "the late reply came early";
    EXPECT_EQ(rsp[7], 3);
    EXPECT_EQ(rsp[10], 12);
}

TEST(Process, RawRepliesOfTheFaults) {
    TempDir dir;
    const std::string fifo = dir.file("ctl");
    Sim sim({"--tcp", "127.0.0.1:0", "--freeze", "--control", fifo});
    ASSERT_TRUE(sim.ready()) << sim.errors();
    Ctx ctx = tcpMaster(sim.port());
    ASSERT_TRUE(ctx);
    const auto exchange = [&](const std::vector<std::uint8_t>& req) {
        std::vector<std::uint8_t> out;
        if (modbus_send_raw_request(ctx.get(), req.data(), static_cast<int>(req.size())) < 0) return out;
        std::uint8_t rsp[MODBUS_TCP_MAX_ADU_LENGTH];
        const int n = modbus_receive_confirmation(ctx.get(), rsp);
        // Dropping the first six bytes (transaction, protocol, length) leaves the unit identifier
        // and the PDU.
        if (n > 0) out.assign(rsp + 6, rsp + n);  // unit identifier and PDU
        return out;
    };
    const struct {
        const char* fault;
        std::vector<std::uint8_t> req, rsp;
    } cases[] = {
        {"none", {1, 4, 0, 103, 0, 3}, {1, 4, 6, 0, 72, 0, 120, 0, 150}},
        {"short", {1, 4, 0, 103, 0, 3}, {1, 4, 4, 0, 72, 0, 120}},
        {"short", {1, 4, 0, 103, 0, 1}, {1, 4, 0}},
        {"short", {1, 1, 0, 0, 0, 16}, {1, 1, 1, 0xA1}},  // coils 0, 5, 7 of the first 8
        {"short", {1, 2, 0, 0, 0, 8}, {1, 2, 0}},
        {"short", {1, 6, 0x01, 0x94, 0, 61}, {1, 6, 0x01, 0x94, 0, 61}},  // a write answers as usual
        {"exception=200", {1, 3, 0x01, 0x90, 0, 1}, {1, 0x83, 200}},
        {"exception=1", {1, 4, 0, 100, 0, 1}, {1, 0x84, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(sim.control(fifo, std::string("fault ") + c.fault), "ok");
        EXPECT_EQ(exchange(c.req), c.rsp);
    }
}

// ---- RTU over TCP ----

using Bytes = std::vector<std::uint8_t>;

Bytes withCrc(Bytes f) {
    // This is the Modbus CRC-16: start at 0xFFFF, use the reflected polynomial 0xA001 and append
    // the low byte first.
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : f) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    return f;
}

// A master of krv-sim --rtu-tcp: raw RTU frames over a TCP connection.
class RtuTcpMaster {
  public:
    // Connects once, in the constructor. connected() reports whether it worked, and the descriptor
    // is closed with fd_.
    explicit RtuTcpMaster(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool connected() const { return connected_; }
    // Sends `request` and collects what comes until nothing more has come for `quiet`.
    Bytes ask(const Bytes& request, std::chrono::milliseconds quiet = 300ms) {
        // sentAt is taken before sending, so firstAt - sentAt covers the whole round trip.
        sentAt = std::chrono::steady_clock::now();
        // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE. A short or failed send
        // gives an empty answer.
        if (::send(fd_.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()))
            return {};
        return collect(quiet);
    }
    // Returns once poll sees no data for quiet. A read of zero bytes or an error sets closed.
    Bytes collect(std::chrono::milliseconds quiet) {
        Bytes got;
        for (;;) {
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(quiet.count())) != 1) return got;
            std::uint8_t buf[300];
            const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
            if (n <= 0) {
                closed = true;
                return got;
            }
            // firstAt marks the first chunk only, for timing the start of the answer.
            if (got.empty()) firstAt = std::chrono::steady_clock::now();
            got.insert(got.end(), buf, buf + n);
        }
    }
    std::chrono::steady_clock::time_point sentAt, firstAt;
    bool closed = false;

  private:
    wire::UniqueFd fd_;
    bool connected_ = false;
};

// The count takes one byte, so this builder serves counts up to 255.
Bytes readHolding(std::uint8_t unit, int addr, int count) {
    return withCrc({unit, 3, static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(addr), 0,
                    static_cast<std::uint8_t>(count)});
}

TEST(Process, RtuOverTcpServesOneMasterAtATimeWithItsFaultsAtTheWiresPace) {
    TempDir dir;
    const std::string fifo = dir.file("control");
    Sim sim({"--rtu-tcp", "127.0.0.1:0", "--freeze", "--seed", "1", "--control", fifo, "--baud", "9600"});
    ASSERT_TRUE(sim.ready()) << sim.errors();
    const int port = std::stoi(sim.port());
    const Bytes request = readHolding(1, 404, 4);
    // Byte count 8 carries 60, 90, 0x012C (300) and 0x015E (350).
    const Bytes answer = withCrc({1, 3, 8, 0, 60, 0, 90, 0x01, 0x2C, 0x01, 0x5E});  // the limits at start

    RtuTcpMaster a(port);
    ASSERT_TRUE(a.connected());
    EXPECT_EQ(a.ask(request), answer);
    // Not before the wire at 9600 baud, 10 bits a character, could carry the request, a
    // silence of 3.5 characters and the answer.
    const auto wire = std::chrono::microseconds((request.size() + answer.size()) * 10 * 1000000 / 9600 +
                                                35 * 1000000 / 9600);
    EXPECT_GE(a.firstAt - a.sentAt, wire);

    // Faults, as on a line: a damaged CRC, an exception, silence.
    ASSERT_EQ(sim.control(fifo, "fault bad-crc"), "ok");
    Bytes damaged = answer;
    // bad-crc inverts every bit of the last byte, the high byte of the CRC.
    damaged.back() ^= 0xFF;
    EXPECT_EQ(a.ask(request), damaged);
    ASSERT_EQ(sim.control(fifo, "fault exception=4"), "ok");
    EXPECT_EQ(a.ask(request), withCrc({1, 0x83, 4}));
    ASSERT_EQ(sim.control(fifo, "fault silent"), "ok");
    EXPECT_EQ(a.ask(request), Bytes{});
    ASSERT_EQ(sim.control(fifo, "fault none"), "ok");
    // Another unit's request gets no answer, and the next request is one again.
    EXPECT_EQ(a.ask(readHolding(2, 404, 4)), Bytes{});
    EXPECT_EQ(a.ask(request), answer);
    // A request in pieces, with a pause inside it, is still one request.
    RtuTcpMaster pieces(port);
    ASSERT_TRUE(pieces.connected());
    // Within 2 s the first connection is closed with nothing sent on it.
    EXPECT_TRUE(a.collect(2s).empty());
    EXPECT_TRUE(a.closed);  // the second master took the first one's place
    // The first three bytes, then a 20 ms quiet period: far longer than 3.5 characters at 9600
    // baud (about 3.6 ms), yet no answer comes until the rest arrives.
    EXPECT_EQ(pieces.ask(Bytes(request.begin(), request.begin() + 3), 20ms), Bytes{});
    EXPECT_EQ(pieces.ask(Bytes(request.begin() + 3, request.end())), answer);
    EXPECT_EQ(sim.stop(SIGTERM), 0);
}

}  // namespace
