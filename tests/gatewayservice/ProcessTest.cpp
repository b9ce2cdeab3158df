// modbuskrv-gateway as a process: krv-sim on a pseudo-terminal behind it (reached through
// the link krv-sim makes, as a USB adapter is through its name), mbpoll and libmodbus
// clients in front, over IPv4 and IPv6 loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "Harness.h"  // krv-sim and other programs as child processes (tests/sim)
#include "support/LoopbackListeners.h"
#include "support/PymodbusDeviceServer.h"
#include "support/SegmentRelay.h"
#include "wire/ModbusContext.h"
#include "wire/UniqueFd.h"

using simtest::Process;
using simtest::Sim;
using wire::UniqueFd;
using namespace std::chrono_literals;

namespace {

// KRV_GATEWAY names the program under test; otherwise the bare name is run.
std::string gatewayPath() {
    const char* p = std::getenv("KRV_GATEWAY");
    return p ? p : "modbuskrv-gateway";
}

// krv-sim on a pseudo-terminal whose link is `link`; frozen, so its values stay as at start.
class Station {
  public:
    // The link path is handed to krv-sim, which creates it; until start() it need not exist.
    explicit Station(std::string link) : link_(std::move(link)) {}
    void start(const std::vector<std::string>& extra = {}) {
        // --seed 1 fixes the start values that every test compares against, such as 12 at register
        // 400 and 90 at 405.
        std::vector<std::string> args{"--pty", link_, "--freeze", "--seed", "1"};
        // Extra arguments such as "--fault", "silent" go after the fixed ones.
        args.insert(args.end(), extra.begin(), extra.end());
        sim_ = std::make_unique<Sim>(args);
        // An ASSERT in a void method only returns from the method; the calling test goes on after
        // a failure here.
        ASSERT_TRUE(sim_->ready()) << sim_->errors();
    }
    // The device vanishes: krv-sim ends, its side of the pseudo-terminal closes and the link goes.
    void stop() {
        ASSERT_EQ(sim_->stop(SIGTERM), 0);
        // Resetting `sim_` lets a later start() build a fresh Sim on the same link.
        sim_.reset();
        // symlink_status looks at the link itself, not its target, so a dangling link left behind
        // would still count as existing and fail this check.
        ASSERT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link_)));
    }

  private:
    std::string link_;
    std::unique_ptr<Sim> sim_;
};

// modbuskrv-gateway with `args`; it has started once it logs where it listens.
class Gateway : public Process {
  public:
    // `before`: a command that runs it ("unshare", "-n"), or none.
    explicit Gateway(std::vector<std::string> args, std::vector<std::string> before = {})
        : Process(command(std::move(args), std::move(before))) {
        // `started_` records whether the start line came within 10 s; tests check started() before
        // they use port().
        started_ = waitForError("started: listening on ", 10s);
    }
    bool started() const { return started_; }
    // The port it listens on, as its start line tells.
    std::string port() {
        const std::string log = errors();
        const std::size_t at = log.find("listening on ");
        const std::size_t end = log.find(" for ", at);
        if (at == std::string::npos || end == std::string::npos) return {};
        const std::size_t colon = log.rfind(':', end);
        return log.substr(colon + 1, end - colon - 1);
    }
    // How many lines of the log hold `text`.
    int count(const std::string& text) {
        const std::string log = errors();
        int n = 0;
        // Counts non-overlapping occurrences over the whole log, resuming just past each match, so
        // a text that appears twice on one line counts twice.
        for (std::size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size()) ++n;
        return n;
    }
    // The first line of the log that holds `text`, or "".
    std::string lineWith(const std::string& text) {
        const std::string log = errors();
        const std::size_t at = log.find(text);
        if (at == std::string::npos) return {};
        // The line starts after the last newline before the match, or at 0 on the first line. When
        // no newline follows, find gives npos and substr takes the rest of the log.
        const std::size_t begin = log.rfind('\n', at);
        const std::size_t start = begin == std::string::npos ? 0 : begin + 1;
        return log.substr(start, log.find('\n', at) - start);
    }
    int descriptors() const {
        // Counts the entries of /proc/<pid>/fd, the descriptors the gateway holds now. Comparing
        // this count across reopens shows whether each reopen closes what the last one held.
        const auto dir = std::filesystem::directory_iterator("/proc/" + std::to_string(pid()) + "/fd");
        return static_cast<int>(std::distance(dir, std::filesystem::directory_iterator{}));
    }

  private:
    // Prepending twice puts `before` ahead of the program: {"unshare","-n"} with {"--listen",x}
    // gives "unshare -n modbuskrv-gateway --listen x".
    static std::vector<std::string> command(std::vector<std::string> args, std::vector<std::string> before) {
        args.insert(args.begin(), gatewayPath());
        args.insert(args.begin(), before.begin(), before.end());
        return args;
    }
    bool started_ = false;
};

// A libmodbus client of the gateway.
class Client {
  public:
    Client(const std::string& host, const std::string& port, int timeoutMs = 3000)
        : ctx_(modbus_new_tcp_pi(host.c_str(), port.c_str())) {
        // The limit is split into seconds and microseconds: 3000 ms gives 3 s and 0 µs, and 1500
        // ms would give 1 s and 500000 µs.
        modbus_set_response_timeout(ctx_.get(), static_cast<std::uint32_t>(timeoutMs / 1000),
                                    static_cast<std::uint32_t>(timeoutMs % 1000) * 1000);
        connected_ = modbus_connect(ctx_.get()) == 0;
        // Every request goes to unit 1, the same address mbpoll is given with -a 1.
        modbus_set_slave(ctx_.get(), 1);
    }
    bool connected() const { return connected_; }
    // Its own end of the connection, "127.0.0.1:40312", as the gateway sees its peer.
    std::string peer() const {
        sockaddr_in sa{};
        socklen_t size = sizeof sa;
        if (::getsockname(modbus_get_socket(ctx_.get()), reinterpret_cast<sockaddr*>(&sa), &size) != 0)
            return {};
        char host[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &sa.sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(sa.sin_port));
    }
    // The registers read, or nothing with `error` holding libmodbus's errno.
    std::vector<int> read(int first, int count, bool input = false) {
        // 125 registers is the most a Modbus read may ask for, so any read the slave accepts fits.
        std::uint16_t regs[125];
        const int n = input ? modbus_read_input_registers(ctx_.get(), first, count, regs)
                            : modbus_read_registers(ctx_.get(), first, count, regs);
        // On failure errno holds libmodbus's code, such as EMBXILADD for an illegal data address.
        // Success resets `error` to 0, so an earlier failure does not linger.
        error = n < 0 ? errno : 0;
        return n < 0 ? std::vector<int>{} : std::vector<int>(regs, regs + n);
    }
    bool write(int addr, int value) {
        // modbus_write_register returns the number of registers written, so 1 is success and
        // anything else is a failure.
        const bool ok = modbus_write_register(ctx_.get(), addr, static_cast<std::uint16_t>(value)) == 1;
        error = ok ? 0 : errno;
        return ok;
    }
    int error = 0;

  private:
    wire::ModbusContext ctx_;
    bool connected_ = false;
};

// mbpoll with `options`, then the host, then the values it writes (none: it reads).
simtest::Result mbpoll(const std::string& host, const std::string& port, std::vector<std::string> options,
                       const std::vector<std::string>& values = {}) {
    // "timeout 20" ends an mbpoll that hangs, and -1 polls once instead of repeating. -0 counts
    // references from 0, so "-r 404" is the address that Client::read(404, …) uses.
    std::vector<std::string> argv{"timeout", "20", "mbpoll", "-m", "tcp", "-0", "-1", "-o", "3", "-p", port};
    argv.insert(argv.end(), options.begin(), options.end());
    // The host comes after all options, and the values to write come after the host.
    argv.push_back(host);
    argv.insert(argv.end(), values.begin(), values.end());
    return simtest::run(argv);
}

// Whether a listener can bind 127.0.0.1:`port` now (with SO_REUSEADDR, as a server would).
bool canBind(const std::string& port) {
    // SO_REUSEADDR lets the bind succeed while connections of a gateway that has ended linger in
    // TIME_WAIT, so only a listener still holding the port makes it fail.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket closes when `fd` is destroyed, so the port is free again for whatever comes next.
    return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd.get(), 1) == 0;
}

template <class F>
bool waitUntil(F&& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class GatewayService : public ::testing::Test {
  protected:
    // Members are built in declaration order: `dir` before `link`, which names a file in it, and
    // `link` before `station`, which takes it.
    simtest::TempDir dir;
    std::string link = dir.file("ttyKRV");
    Station station{link};
    // Short waits for a slave that answers at once.
    std::vector<std::string> fast{"--timeout", "500", "--retries", "0", "--silent", "0"};

    std::vector<std::string> args(std::vector<std::string> more) {
        std::vector<std::string> a{"--device", link};
        a.insert(a.end(), fast.begin(), fast.end());
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
};

}  // namespace

TEST_F(GatewayService, MbpollAndLibmodbusReadWriteAndGetExceptionsOverIPv4AndIPv6) {
    station.start();
    // Each host gets its own gateway. The IPv6 listen address needs brackets because of its
    // colons, while mbpoll and libmodbus take the bare "::1".
    for (const std::string host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        // Port 0 lets the system choose a free port, which port() reads back from the start line.
        Gateway gw(args({"--listen", (host == "::1" ? "[::1]" : host) + ":0"}));
        ASSERT_TRUE(gw.started()) << gw.errors();
        const std::string port = gw.port();

        simtest::Result r = mbpoll(host, port, {"-a", "1", "-r", "404", "-c", "4", "-t", "4"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(simtest::values(r.out), (std::map<int, int>{{404, 60}, {405, 90}, {406, 300}, {407, 350}}));
        r = mbpoll(host, port, {"-a", "1", "-r", "103", "-c", "3", "-t", "3"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(simtest::values(r.out), (std::map<int, int>{{103, 72}, {104, 120}, {105, 150}}));
        r = mbpoll(host, port, {"-a", "1", "-r", "500", "-c", "2", "-t", "4"});
        // Registers from 500 on are outside the station's table, so the slave's exception reaches
        // mbpoll through the gateway.
        EXPECT_NE(r.err.find("Illegal data address"), std::string::npos) << r.out << r.err;

        Client client(host, port);
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.read(400, 1), std::vector<int>{12});
        ASSERT_TRUE(client.write(405, 85));
        EXPECT_EQ(client.read(405, 1), std::vector<int>{85});
        ASSERT_TRUE(client.write(405, 90));
        EXPECT_FALSE(client.write(400, 1));  // the supplier is not the master's to write
        EXPECT_EQ(client.error, EMBXILADD);
        // The third argument reads an input register instead of a holding register.
        EXPECT_EQ(client.read(100, 1, true), std::vector<int>{1});

        EXPECT_EQ(gw.stop(SIGTERM), 0) << gw.errors();
        EXPECT_EQ(gw.count("client refused"), 0);
        // Three mbpoll runs and one Client make four connections, each logged with an " in: " line
        // in the host's own address form.
        EXPECT_GE(gw.count(" in: " + std::string(host == "::1" ? "[::1]:" : "127.0.0.1:")), 4) << gw.errors();
    }
}

TEST_F(GatewayService, ReadOnlyRefusesAWriteAndSendsNothingOnTheLine) {
    station.start();
    Gateway gw(args({"--listen", "127.0.0.1:0", "--read-only", "-v"}));
    ASSERT_TRUE(gw.started()) << gw.errors();
    Client client("127.0.0.1", gw.port());
    ASSERT_TRUE(client.connected());
    EXPECT_FALSE(client.write(405, 10));
    // EMBXILFUN is libmodbus's code for exception 0x01, which the help text gives as the answer to
    // every function but a read under --read-only.
    EXPECT_EQ(client.error, EMBXILFUN);
    EXPECT_EQ(client.read(405, 1), std::vector<int>{90});  // unchanged, and reads go through
    // The frames as the traffic window tells them: the client, the bytes and their meaning.
    const std::string client1 = "frame: gateway client 1 (" + client.peer() + "), ";
    // Waiting for the answer frame first makes sure the log holds every frame of the read before
    // anything is counted.
    ASSERT_TRUE(gw.waitForError(client1 + "received 01 03 02 00 5A 38 7F: 1 value")) << gw.errors();
    // No frame of the refused write went out on the line: the refusal comes from the gateway
    // itself.
    EXPECT_EQ(gw.count("sent 01 06"), 0) << gw.errors();
    EXPECT_EQ(gw.count(client1 + "sent 01 03 01 95 00 01 95 DA: read holding registers 405 x1"), 1)
        << gw.errors();
    // mbpoll's write of 33 must fail as well, and the register must keep 90.
    simtest::Result r = mbpoll("127.0.0.1", gw.port(), {"-a", "1", "-r", "405", "-t", "4"}, {"33"});
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_EQ(client.read(405, 1), std::vector<int>{90});
}

TEST_F(GatewayService, AllowAdmitsItsRangeAndClosesAClientFromAnotherAddress) {
    station.start();
    Gateway gw(args({"--listen", "127.0.0.1:0", "--allow", "127.0.0.1/32"}));
    ASSERT_TRUE(gw.started()) << gw.errors();
    Client client("127.0.0.1", gw.port());
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.read(400, 1), std::vector<int>{12});

    UniqueFd other(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    ASSERT_EQ(::bind(other.get(), reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(gw.port())));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(::connect(other.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // A complete request, so a close without an answer shows the refusal rather than a frame still
    // being waited for.
    const std::uint8_t request[] = {0, 1, 0, 0, 0, 6, 1, 3, 1, 0x90, 0, 1};
    ::send(other.get(), request, sizeof request, MSG_NOSIGNAL);
    pollfd p{other.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    std::uint8_t buf[64];
    // 0 is an orderly close and -1 a reset; either way no answer came.
    EXPECT_LE(::recv(other.get(), buf, sizeof buf, 0), 0);  // closed, unanswered
    ASSERT_TRUE(gw.waitForError("client refused: 127.0.0.2:")) << gw.errors();
    EXPECT_NE(gw.errors().find("not an allowed address"), std::string::npos);
    // Exactly one refusal, so the allowed client was never refused.
    EXPECT_EQ(gw.count("client refused"), 1);
    // The allowed client is still served after the other one was refused.
    EXPECT_EQ(client.read(400, 1), std::vector<int>{12});
}

TEST_F(GatewayService, DeviceGoingAwayAndComingBackAtTheSamePath) {
    station.start();
    // A slave that does not answer would take 3 s: 0x0A comes long before.
    Gateway gw({"--device", link, "--listen", "127.0.0.1:0", "--timeout", "3000", "--retries", "0"});
    ASSERT_TRUE(gw.started()) << gw.errors();
    // The client's limit is 1 s under a 3 s line time-out, so a read can only pass when the
    // gateway answers at once.
    Client client("127.0.0.1", gw.port(), 1000);
    ASSERT_TRUE(client.connected());
    ASSERT_EQ(client.read(400, 1), std::vector<int>{12});
    // The count after the first served read is the base that every round must return to.
    const int descriptors = gw.descriptors();

    constexpr int kRounds = 20;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        station.stop();
        // Each round adds one "line lost" line; waiting for exactly `round` of them ties the count
        // to this stop.
        ASSERT_TRUE(waitUntil([&] { return gw.count("line lost: ") == round; }, 5s)) << gw.errors();
        for (int i = 0; i < 3; ++i) {
            // While the device is gone, all three reads fail with EMBXGPATH, libmodbus's code for
            // exception 0x0A, and none of them waits for the line.
            EXPECT_TRUE(client.read(400, 1).empty());
            EXPECT_EQ(client.error, EMBXGPATH) << modbus_strerror(client.error);
        }
        station.start();
        // Reads may fail while the gateway reopens the device, so the read is retried every 10 ms
        // for up to 10 s.
        ASSERT_TRUE(waitUntil([&] { return client.read(400, 1) == std::vector<int>{12}; }, 10s))
            << gw.errors();
        EXPECT_TRUE(waitUntil([&] { return gw.count("line back: ") == round; }, 2s)) << gw.errors();
        // After each reopen the gateway holds as many descriptors as at the start, so 20 rounds of
        // closing and opening leave none behind.
        EXPECT_EQ(gw.descriptors(), descriptors);
    }
    EXPECT_EQ(gw.count("line lost: "), kRounds);
    EXPECT_EQ(gw.count("line back: "), kRounds);
    EXPECT_EQ(gw.count("client 1 out"), 0);  // the client stayed connected throughout
    EXPECT_EQ(gw.stop(SIGTERM), 0);
}

TEST_F(GatewayService, DeviceMissingAtStartIsWaitedFor) {
    // No station.start() here: the link does not exist when the gateway starts, yet the gateway
    // starts and listens.
    Gateway gw(args({"--listen", "127.0.0.1:0"}));
    ASSERT_TRUE(gw.started()) << gw.errors();
    EXPECT_TRUE(gw.waitForError("line lost: " + link + " could not open: No such file or directory"))
        << gw.errors();
    Client client("127.0.0.1", gw.port());
    EXPECT_TRUE(client.read(400, 1).empty());
    EXPECT_EQ(client.error, EMBXGPATH);
    station.start();
    // Starting the station afterwards is enough; the gateway opens the device without further
    // help.
    ASSERT_TRUE(waitUntil([&] { return client.read(400, 1) == std::vector<int>{12}; }, 10s)) << gw.errors();
    EXPECT_TRUE(gw.waitForError("line back: " + link)) << gw.errors();
    EXPECT_EQ(gw.count("Com1"), 0) << "the line is named by its device path: " << gw.errors();
    EXPECT_EQ(gw.stop(SIGTERM), 0);
    // Counted after the stop: the one loss at start and the one return.
    EXPECT_EQ(gw.count("line lost: "), 1);
    EXPECT_EQ(gw.count("line back: "), 1);
}

TEST_F(GatewayService, SigtermDuringATransactionExitsCleanlyRestoresTheLineAndFreesThePort) {
    // The station is started with a slow-answer fault, so the read below is still on the line when
    // the signal comes.
    station.start({"--fault", "slow=1500"});
    // Settings of the pseudo-terminal that the gateway's own differ from.
    UniqueFd tty(::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(tty);
    termios before{};
    ASSERT_EQ(::tcgetattr(tty.get(), &before), 0);
    termios odd = before;
    odd.c_lflag |= ICANON | ECHO;
    ::cfsetspeed(&odd, B19200);
    // TCSANOW applies the changed settings at once, before the gateway opens the device.
    ASSERT_EQ(::tcsetattr(tty.get(), TCSANOW, &odd), 0);

    // --timeout 3000 keeps the gateway waiting for the slow answer long enough for the signal to
    // land mid-transaction.
    Gateway gw({"--device", link, "--listen", "127.0.0.1:0", "--timeout", "3000", "-v"});
    ASSERT_TRUE(gw.started()) << gw.errors();
    const std::string port = gw.port();
    // The jthread joins when the test ends; by then the gateway is gone and the read has failed.
    std::jthread asking([&] {
        Client client("127.0.0.1", port);
        client.read(400, 1);
    });
    // On the line now.
    ASSERT_TRUE(gw.waitForError("sent 01 03 01 90 00 01 85 DB: read holding registers 400 x1"))
        << gw.errors();
    // The frame line names its client and that client's address, as the traffic window does.
    EXPECT_NE(gw.lineWith("sent 01 03 01 90 00 01 85 DB").find("frame: gateway client 1 (127.0.0.1:"),
              std::string::npos)
        << gw.errors();
    EXPECT_EQ(gw.stop(SIGTERM), 0) << gw.errors();
    // The port must be bindable right after the exit, which shows the gateway closed its listener.
    EXPECT_TRUE(canBind(port));
    const std::string log = gw.errors();
    // The log must hold the stop, the waiting client's out line and the final stopped line.
    EXPECT_NE(log.find("stopping on SIGTERM"), std::string::npos) << log;
    EXPECT_NE(log.find("client 1 out: 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("stopped"), std::string::npos) << log;

    termios after{};
    ASSERT_EQ(::tcgetattr(tty.get(), &after), 0);
    // The gateway put back the settings it found, canonical mode with echo and 19200 baud, even
    // though its own settings differ.
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), ICANON | ECHO);
    EXPECT_EQ(::cfgetospeed(&after), B19200);
    ::tcsetattr(tty.get(), TCSANOW, &before);
}

// The longest transaction the options allow (a silent slave, a time-out of 10 s and five
// retries: a minute) does not hold up the end: it is abandoned, and the port is free.
TEST_F(GatewayService, SigtermEndsItWithinASecondWhateverTheLineIsDoing) {
    station.start({"--fault", "silent"});
    // Six tries of 10 s each against a slave that never answers: the transaction would last a
    // minute.
    Gateway gw({"--device", link, "--listen", "127.0.0.1:0", "--timeout", "10000", "--retries", "5", "-v"});
    ASSERT_TRUE(gw.started()) << gw.errors();
    const std::string port = gw.port();
    std::jthread asking([&] {
        Client client("127.0.0.1", port);
        client.read(400, 1);
    });
    // Waiting for the request frame puts the signal inside the transaction.
    ASSERT_TRUE(gw.waitForError("sent 01 03 01 90 00 01 85 DB: read holding registers 400 x1"))
        << gw.errors();
    // Only the time of stop() is measured, from the signal to the exit.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(gw.stop(SIGTERM), 0) << gw.errors();
    const auto took = std::chrono::steady_clock::now() - start;
    // The service's own bound is one second; the margin is for a loaded machine.
    EXPECT_LT(took, std::chrono::seconds(3))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_TRUE(canBind(port));
    EXPECT_NE(gw.errors().find("stopped"), std::string::npos) << gw.errors();
}

TEST_F(GatewayService, SigintEndsItToo) {
    station.start();
    Gateway gw(args({"--listen", "127.0.0.1:0"}));
    ASSERT_TRUE(gw.started()) << gw.errors();
    // SIGINT is handled like SIGTERM and logged under its own name.
    EXPECT_EQ(gw.stop(SIGINT), 0);
    EXPECT_NE(gw.errors().find("stopping on SIGINT"), std::string::npos);
}

TEST_F(GatewayService, BadOptionsPortsAndDevicesExitWithTheirCodeAndWhy) {
    // Status 2 marks a bad command line.
    simtest::Result r = simtest::run({gatewayPath(), "--device", link, "--bogus"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "modbuskrv-gateway: unknown option '--bogus'\nTry 'modbuskrv-gateway --help'.\n");
    r = simtest::run({gatewayPath(), "--device", link, "--allow", "10.0.0.0/33"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(
        r.err,
        "modbuskrv-gateway: --allow: in '10.0.0.0/33' the prefix length is a whole number from 0 to 32, "
        "without a leading zero\nTry 'modbuskrv-gateway --help'.\n");
    // --help alone needs no device and exits 0.
    r = simtest::run({gatewayPath(), "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: modbuskrv-gateway"), std::string::npos);

    station.start();
    Gateway first(args({"--listen", "127.0.0.1:0"}));
    ASSERT_TRUE(first.started());
    // A directory as the device cannot be opened, and that ends the start with status 1 rather
    // than being waited for as a missing device is.
    r = simtest::run({gatewayPath(), "--device", dir.path(), "--listen", "127.0.0.1:0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the line cannot be opened: " + dir.path() + " could not open: Is a directory"),
              std::string::npos)
        << r.err;
    // The device is free again once the first one has ended; its port is not.
    ASSERT_EQ(first.stop(SIGTERM), 0);
    // A port bound and listening in the test stays taken during the gateway's attempt below.
    UniqueFd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(holder.get(), 1), 0);
    socklen_t len = sizeof sa;
    ::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    // getsockname reads back the port the system chose for port 0.
    const std::string busy = std::to_string(ntohs(sa.sin_port));
    r = simtest::run({gatewayPath(), "--device", link, "--listen", "127.0.0.1:" + busy});
    // A port in use ends the start with status 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot listen on 127.0.0.1:" + busy + ": Address already in use"),
              std::string::npos)
        << r.err;
}

// A serial device server (--device tcp://...) whose connection drops and comes back: krv-sim
// --rtu-tcp behind a relay that closes the connection and refuses new ones for a while.
TEST_F(GatewayService, DeviceServerConnectionDroppedAndRestored) {
    // krv-sim serves RTU frames over TCP on a port of its own choosing.
    Sim sim({"--rtu-tcp", "127.0.0.1:0", "--freeze", "--seed", "1"});
    ASSERT_TRUE(sim.ready()) << sim.errors();
    // The relay sits between the gateway and krv-sim, so drop() and restore() cut and bring back
    // the gateway's connection without ending krv-sim.
    testsupport::SegmentRelay relay(std::stoi(sim.port()));
    const std::string device = "tcp://127.0.0.1:" + std::to_string(relay.port());
    Gateway gw({"--device", device, "--listen", "127.0.0.1:0", "--timeout", "3000", "--retries", "0"});
    ASSERT_TRUE(gw.started()) << gw.errors();
    Client client("127.0.0.1", gw.port(), 1000);
    ASSERT_TRUE(client.connected());
    ASSERT_EQ(client.read(400, 1), std::vector<int>{12});
    const int descriptors = gw.descriptors();

    constexpr int kRounds = 20;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        relay.drop();
        ASSERT_TRUE(waitUntil([&] { return gw.count("line lost: ") == round; }, 5s)) << gw.errors();
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(client.read(400, 1).empty());
            EXPECT_EQ(client.error, EMBXGPATH) << modbus_strerror(client.error);
        }
        relay.restore();
        ASSERT_TRUE(waitUntil([&] { return client.read(400, 1) == std::vector<int>{12}; }, 10s))
            << gw.errors();
        EXPECT_TRUE(waitUntil([&] { return gw.count("line back: ") == round; }, 2s)) << gw.errors();
        EXPECT_EQ(gw.descriptors(), descriptors);
    }
    EXPECT_EQ(gw.count("line lost: "), kRounds);
    EXPECT_EQ(gw.count("line back: "), kRounds);
    EXPECT_EQ(gw.count("line back: " + device), kRounds);
    // One connection at start and one more after each of the 20 restores: 21 in all.
    EXPECT_EQ(relay.connections(), kRounds + 1);
    EXPECT_EQ(gw.count("client 1 out"), 0);
    EXPECT_EQ(gw.stop(SIGTERM), 0);
}

// A device server that refuses the connection at start is waited for, as a missing
// device is; a bad address is a bad command line.
TEST_F(GatewayService, DeviceServerRefusingAtStartIsWaitedForAndABadAddressIsRefused) {
    // A bound socket that never listens makes connections to its port be refused, and holding it
    // keeps anything else from taking the port meanwhile.
    UniqueFd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    ::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    const std::string at = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));  // bound, not listening
    // The gateway starts even though the device server refuses it, and logs the refusal as a lost
    // line.
    Gateway server({"--device", "tcp://" + at, "--listen", "127.0.0.1:0", "--timeout", "500"});
    ASSERT_TRUE(server.started()) << server.errors();
    EXPECT_TRUE(server.waitForError("line lost: tcp://" + at + " could not open: the connection to " + at +
                                    " was refused (nothing listens there)"))
        << server.errors();
    Client client("127.0.0.1", server.port());
    EXPECT_TRUE(client.read(400, 1).empty());
    EXPECT_EQ(client.error, EMBXGPATH);
    EXPECT_EQ(server.stop(SIGTERM), 0);

    // A missing port, an IPv6 address without brackets, an empty host and port 0 must each be a
    // bad command line with status 2.
    for (const std::string bad : {"tcp://127.0.0.1", "tcp://::1:4001", "tcp://:4001", "tcp://127.0.0.1:0"}) {
        simtest::Result r = simtest::run({gatewayPath(), "--device", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--device wants tcp://HOST:PORT"), std::string::npos) << r.err;
    }
}

// A device server that does not take the connection (its backlog full) is a time-out,
// waited for until the connection gets in; a host name that does not resolve (looked up
// in a network namespace of the service's own, so that nothing leaves the machine) stops
// the service at its start.
TEST_F(GatewayService, DeviceServerTimingOutIsWaitedForAndAHostThatDoesNotResolveIsNamed) {
    // A listener whose backlog is full, so a further connect hangs instead of being refused.
    testsupport::FullListener listener;
    ASSERT_TRUE(listener.full()) << "the backlog never filled";
    const std::string at = "127.0.0.1:" + std::to_string(listener.port());
    // --timeout 300 also bounds the connect, as the expected "within 300 ms" shows.
    Gateway gw({"--device", "tcp://" + at, "--listen", "127.0.0.1:0", "--timeout", "300"});
    ASSERT_TRUE(gw.started()) << gw.errors();
    EXPECT_TRUE(gw.waitForError("line lost: tcp://" + at + " could not open: no connection to " + at +
                                " within 300 ms"))
        << gw.errors();
    Client client("127.0.0.1", gw.port());
    EXPECT_TRUE(client.read(400, 1).empty());
    EXPECT_EQ(client.error, EMBXGPATH);
    // Once the backlog drains, the gateway's next attempt gets in, and the line comes back with a
    // single loss logged.
    listener.drain();
    EXPECT_TRUE(gw.waitForError("line back: tcp://" + at, 10s)) << gw.errors();
    EXPECT_EQ(gw.count("line lost: "), 1) << gw.errors();
    EXPECT_EQ(gw.stop(SIGTERM), 0);

    // unshare -rn gives the gateway a user and network namespace of its own, so the name lookup
    // cannot reach beyond the machine; names under .invalid never resolve.
    simtest::Result r =
        simtest::run({"unshare", "-rn", gatewayPath(), "--device", "tcp://station.invalid:4001"});
    // When unshare itself fails, its message starts with "unshare: ", and the check is skipped
    // rather than failed.
    if (r.err.find("unshare: ") == 0) GTEST_SKIP() << "no network namespace of its own here: " << r.err;
    // A name that does not resolve is not waited for: the gateway ends at start with status 1.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(
        r.err.find("the line cannot be opened: tcp://station.invalid:4001 could not open: the host name "
                   "'station.invalid' does not resolve ("),
        std::string::npos)
        << r.err;
}

// pymodbus's RTU framer on a TCP server as the slave behind the service, mbpoll as its
// Modbus TCP client: every table with the values the slave was started with, and a
// register mbpoll writes reaches the slave's table.
TEST_F(GatewayService, MbpollReadsAndWritesAPymodbusDeviceServerBehindADeviceServer) {
    using Slave = testsupport::PymodbusDeviceServer;
    Slave slave;
    ASSERT_TRUE(slave.ready()) << slave.errors();
    Gateway gw({"--device", "tcp://127.0.0.1:" + slave.port(), "--listen", "127.0.0.1:0", "--timeout", "1000",
                "--retries", "0"});
    ASSERT_TRUE(gw.started()) << gw.errors();
    // One row per mbpoll table: its -t, the slave's start value for each address, and the range
    // read.
    struct Case {
        const char* table;  // mbpoll's -t
        int (*value)(int);
        int first, count;
    };
    const Case cases[] = {{"4", Slave::holding, 400, 17},
                          {"3", Slave::input, 100, 10},
                          {"0", Slave::coil, 0, 16},
                          {"1", Slave::discrete, 3, 21}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string("-t ") + k.table);
        const simtest::Result r =
            mbpoll("127.0.0.1", gw.port(),
                   {"-a", "1", "-r", std::to_string(k.first), "-c", std::to_string(k.count), "-t", k.table});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::map<int, int> expected;
        // The expected map holds the slave's start value for every address read.
        for (int a = k.first; a < k.first + k.count; ++a) expected[a] = k.value(a);
        EXPECT_EQ(simtest::values(r.out), expected);
    }
    simtest::Result r = mbpoll("127.0.0.1", gw.port(), {"-a", "1", "-r", "404", "-t", "4"}, {"333"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The write is confirmed on the slave's own table, not only by reading it back through the
    // gateway.
    EXPECT_TRUE(slave.waitForWrite(404, 333)) << slave.errors();
    r = mbpoll("127.0.0.1", gw.port(), {"-a", "1", "-r", "403", "-c", "3", "-t", "4"});
    // The neighbors of 404 keep their start values.
    EXPECT_EQ(simtest::values(r.out),
              (std::map<int, int>{{403, Slave::holding(403)}, {404, 333}, {405, Slave::holding(405)}}));
    EXPECT_EQ(gw.stop(SIGTERM), 0) << gw.errors();
}

TEST_F(GatewayService, UnderTheJournalLinesCarryAPriorityElseATimeStamp) {
    station.start();
    ::setenv("JOURNAL_STREAM", "8:1234", 1);
    Gateway journal(args({"--listen", "127.0.0.1:0"}));
    ::unsetenv("JOURNAL_STREAM");
    ASSERT_TRUE(journal.started());
    // Under the journal the first line starts with a priority in angle brackets instead of a time
    // stamp.
    EXPECT_EQ(journal.errors().rfind("<5>started: listening on 127.0.0.1:", 0), 0u) << journal.errors();
    ASSERT_EQ(journal.stop(SIGTERM), 0);

    Gateway plain(args({"--listen", "127.0.0.1:0"}));
    ASSERT_TRUE(plain.started());
    // "2026-12-17 04:05:06.042 started: ": # a digit, anything else as it stands.
    const std::string shape = "####-##-## ##:##:##.### started: ";
    const std::string log = plain.errors();
    ASSERT_GE(log.size(), shape.size()) << log;
    for (std::size_t i = 0; i < shape.size(); ++i)
        EXPECT_TRUE(shape[i] == '#' ? std::isdigit(static_cast<unsigned char>(log[i])) != 0
                                    : log[i] == shape[i])
            << i << ": " << log;
}

namespace {

// A client of the gateway that sends the first `n` bytes of a read request and then nothing.
UniqueFd partialClient(const std::string& port, std::size_t n) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return {};
    // The full read request is 12 bytes and `n` takes its first n, so any n below 12 leaves the
    // frame unfinished; n must not exceed 12.
    const std::uint8_t request[] = {0, 1, 0, 0, 0, 6, 1, 3, 1, 0x90, 0, 1};
    // A short send is treated like a failed connect and returns an empty descriptor, which callers
    // check.
    if (::send(fd.get(), request, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return {};
    return fd;
}

// Whether the peer closed `fd` within `limit`.
bool closedByPeer(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    // Readable within the limit and then nothing or an error to read means the peer closed. Data
    // arriving, or no event before the limit, means it did not.
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    std::uint8_t buf[64];
    return ::recv(fd, buf, sizeof buf, 0) <= 0;
}

// A real client's read, timed: the registers it got (none when it was refused).
std::vector<int> timedRead(const std::string& port, std::chrono::milliseconds& took) {
    // The time covers connecting as well as the read, so a client kept waiting for a place would
    // show up in it too.
    const auto began = std::chrono::steady_clock::now();
    Client client("127.0.0.1", port);
    // A client that could not connect gives no registers.
    std::vector<int> got = client.connected() ? client.read(400, 1) : std::vector<int>{};
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    return got;
}

}  // namespace

TEST_F(GatewayService, AllowWithoutAnAddressOrWithAMalformedRangeIsABadCommandLine) {
    struct Case {
        const char* allow;
        const char* line;
    } cases[] = {
        {" ", "--allow needs address ranges, e.g. 127.0.0.1/32"},
        {",", "--allow needs address ranges, e.g. 127.0.0.1/32"},
        {"1.2.3.4/08",
         "--allow: in '1.2.3.4/08' the prefix length is a whole number from 0 to 32, without a "
         "leading zero"},
        {"1.2.3.4/33",
         "--allow: in '1.2.3.4/33' the prefix length is a whole number from 0 to 32, without a "
         "leading zero"},
        {"::1/129",
         "--allow: in '::1/129' the prefix length is a whole number from 0 to 128, without a "
         "leading zero"},
    };
    // Each case must exit with 2; only the first line of stderr is compared, which comes before
    // the help hint.
    for (const Case& c : cases) {
        simtest::Result r = simtest::run({gatewayPath(), "--device", link, "--allow", c.allow});
        EXPECT_EQ(r.status, 2) << "'" << c.allow << "': " << r.err;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), std::string("modbuskrv-gateway: ") + c.line)
            << "'" << c.allow << "'";
    }
    // A good list starts, and admits its addresses only.
    station.start();
    // A list mixing IPv4 ranges and a bare IPv6 address is accepted and echoed on the start line.
    Gateway gw(args({"--listen", "127.0.0.1:0", "--allow", "127.0.0.1/32,10.1.0.0/16,::1"}));
    ASSERT_TRUE(gw.started()) << gw.errors();
    EXPECT_NE(gw.errors().find(", only from 127.0.0.1/32,10.1.0.0/16,::1"), std::string::npos) << gw.errors();
    Client client("127.0.0.1", gw.port());
    EXPECT_EQ(client.read(400, 1), std::vector<int>{12});
    UniqueFd other(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    ASSERT_EQ(::bind(other.get(), reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(gw.port())));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(::connect(other.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // The refused client has sent nothing and is closed without being answered.
    EXPECT_TRUE(closedByPeer(other.get(), 3s));
    EXPECT_TRUE(gw.waitForError("client refused: 127.0.0.2:")) << gw.errors();
    EXPECT_NE(gw.lineWith("client refused: 127.0.0.2:").find(", not an allowed address (--allow)"),
              std::string::npos)
        << gw.errors();
}

TEST_F(GatewayService, PartialFramesLockNoClientOutAndEndAtTheFrameDeadline) {
    station.start();
    // The test runs once with 32 places and once with 4, set with --clients.
    for (const int places : {32, 4}) {
        SCOPED_TRACE(places);
        Gateway gw(args({"--listen", "127.0.0.1:0", "--clients", std::to_string(places)}));
        ASSERT_TRUE(gw.started()) << gw.errors();
        std::vector<UniqueFd> squatters;
        for (int i = 0; i < places; ++i) {
            // 1 + i % 11 gives 1 to 11 bytes, so the 12th squatter sends 1 byte. None of them
            // reaches the 12 bytes of a whole request.
            squatters.push_back(partialClient(gw.port(), 1 + static_cast<std::size_t>(i) % 11));
            ASSERT_TRUE(squatters.back());
        }
        // The last squatter's "in" line means every place is taken before the real client comes.
        ASSERT_TRUE(gw.waitForError("client " + std::to_string(places) + " in: ")) << gw.errors();
        std::chrono::milliseconds took{};
        // The real client finds every place taken, so one squatter is evicted to make room for it.
        EXPECT_EQ(timedRead(gw.port(), took), std::vector<int>{12}) << gw.errors();
        EXPECT_LT(took, 2s);  // served within the frame deadline: at once
        // The others end at their deadline, 2 s after their first byte.
        for (auto& fd : squatters) EXPECT_TRUE(closedByPeer(fd.get(), 10s));
        // All but the evicted squatter end at the frame deadline: 31 lines with 32 places, 3 with
        // 4.
        EXPECT_TRUE(waitUntil([&] { return gw.count("frame deadline: ") == places - 1; }, 5s)) << gw.errors();
        EXPECT_EQ(gw.count(", evicted: its place went to a newcomer"), 1) << gw.errors();
        EXPECT_NE(gw.lineWith("frame deadline: ")
                      .find(", frame deadline: its request was not whole 2000 ms after its first byte"),
                  std::string::npos)
            << gw.errors();
        // No one was refused, since eviction made room.
        EXPECT_EQ(gw.count("client refused"), 0) << gw.errors();
        EXPECT_EQ(gw.stop(SIGTERM), 0);
    }
}

TEST_F(GatewayService, SlowlorisClientsLockNoClientOut) {
    station.start();
    Gateway gw(args({"--listen", "127.0.0.1:0"}));
    ASSERT_TRUE(gw.started()) << gw.errors();
    // 32 clients, each sending the next byte of its request every second.
    std::vector<UniqueFd> slow;
    for (int i = 0; i < 32; ++i) {
        // Each slow client starts with the first byte of its request.
        slow.push_back(partialClient(gw.port(), 1));
        ASSERT_TRUE(slow.back());
    }
    std::atomic<int> rounds{0};
    std::jthread dripping([&](std::stop_token stop) {
        const std::uint8_t request[] = {0, 1, 0, 0, 0, 6, 1, 3, 1, 0x90, 0, 1};
        // Every second each slow client gets the next byte, request[at % 12]; `at` starts at 1
        // because byte 0 went out with the connect. At one byte a second, the 12-byte request
        // would take 11 s, well past the 2 s deadline.
        for (std::size_t at = 1; !stop.stop_requested(); ++at) {
            // Sleeping in 100 ms steps lets the thread notice the stop request within a tenth of a
            // second when the test ends.
            for (std::size_t k = 0; k < 10 && !stop.stop_requested(); ++k) std::this_thread::sleep_for(100ms);
            // MSG_NOSIGNAL keeps a send on a socket the gateway has already closed from raising
            // SIGPIPE in the test.
            for (auto& fd : slow) ::send(fd.get(), &request[at % sizeof request], 1, MSG_NOSIGNAL);
            ++rounds;
        }
    });
    ASSERT_TRUE(gw.waitForError("client 32 in: ")) << gw.errors();
    // At least one drip has gone out, so each slow client has sent a second byte after its first.
    ASSERT_TRUE(waitUntil([&] { return rounds.load() >= 1; }, 5s));  // a second byte from each
    std::chrono::milliseconds took{};
    // The real client is served at once even though slow clients hold every place.
    EXPECT_EQ(timedRead(gw.port(), took), std::vector<int>{12}) << gw.errors();
    EXPECT_LT(took, 2s);
    // 31 deadlines: the slow client evicted for the real one never reaches its deadline.
    EXPECT_TRUE(waitUntil([&] { return gw.count("frame deadline: ") == 31; }, 8s)) << gw.errors();
    EXPECT_EQ(gw.count("client refused"), 0) << gw.errors();
    EXPECT_EQ(gw.stop(SIGTERM), 0);
}

TEST_F(GatewayService, AClientThatVanishedIsLoggedAsAKeepaliveTimeOut) {
    // The service in a network namespace of its own, whose loopback goes down under a
    // client's connection: nothing of the client comes back, as with a cable pulled.
    station.start();
    // "unshare -n" runs the gateway in a new network namespace; where that is not allowed, the
    // gateway does not start and the test is skipped.
    Gateway gw(args({"--listen", "127.0.0.1:0"}), {"unshare", "-n"});
    if (!gw.started()) GTEST_SKIP() << "no network namespace of its own here: " << gw.errors();
    std::string failed;
    // setns changes only the calling thread's namespace, so the switch stays confined to this
    // thread, which is joined before any check.
    std::thread([&] {
        // This thread alone joins the service's namespace, with its loopback up for a start.
        UniqueFd ns(::open(("/proc/" + std::to_string(gw.pid()) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC));
        // Reads the loopback's flags and then sets or clears IFF_UP. A new namespace's loopback
        // starts down, so it is brought up first.
        auto loopback = [](bool up) {
            UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            ifreq ifr{};
            std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
            if (::ioctl(fd.get(), SIOCGIFFLAGS, &ifr) != 0) return false;
            ifr.ifr_flags = static_cast<short>(up ? (ifr.ifr_flags | IFF_UP) : (ifr.ifr_flags & ~IFF_UP));
            return ::ioctl(fd.get(), SIOCSIFFLAGS, &ifr) == 0;
        };
        if (!ns || ::setns(ns.get(), CLONE_NEWNET) != 0 || !loopback(true)) {
            // The failure is kept as text and checked after the join, in the test's own thread.
            failed = std::string("cannot join its namespace: ") + std::strerror(errno);
            return;
        }
        Client client("127.0.0.1", gw.port());
        if (client.read(400, 1) != std::vector<int>{12}) failed = "the client was not served";
        // Taking the loopback down after the read leaves the connection open with nothing able to
        // pass in either direction.
        if (!loopback(false)) failed = "the loopback stays up";
    }).join();
    ASSERT_EQ(failed, "");
    // Up to 60 s, since the gateway waits 30 s with nothing back before it ends the connection.
    ASSERT_TRUE(gw.waitForError(" out: ", 60s)) << gw.errors();
    EXPECT_NE(gw.lineWith(" out: ").find(", keepalive time-out: nothing came back from the client for 30 s"),
              std::string::npos)
        << gw.errors();
    EXPECT_EQ(gw.stop(SIGTERM), 0);
}

// SIGUSR1 logs the line's counters since the last statistics: one line per origin that
// had traffic, one for the clients that have gone, and they start again.
TEST_F(GatewayService, StatisticsOnSigusr1OneLinePerOrigin) {
    station.start();
    Gateway gw(args({"--listen", "127.0.0.1:0", "--stats", "0"}));
    ASSERT_TRUE(gw.started()) << gw.errors();
    Client staying("127.0.0.1", gw.port());
    ASSERT_TRUE(staying.connected());
    EXPECT_EQ(staying.read(405, 1), std::vector<int>{90});
    EXPECT_EQ(staying.read(404, 2), std::vector<int>({60, 90}));
    {
        Client gone("127.0.0.1", gw.port());
        ASSERT_TRUE(gone.connected());
        EXPECT_EQ(gone.read(405, 1), std::vector<int>{90});
    }
    // Waiting for its "out" line before the signal puts its counts under the earlier clients
    // rather than on a line of its own.
    ASSERT_TRUE(gw.waitForError("client 2 out", 5s)) << gw.errors();
    ASSERT_EQ(::kill(gw.pid(), SIGUSR1), 0);
    ASSERT_TRUE(gw.waitForError("earlier clients: ", 5s)) << gw.errors();
    // The first statistics line is client 1's, and its two reads give 2 requests and 2 answers.
    const std::string client1 = gw.lineWith("statistics since ");
    EXPECT_NE(
        client1.find(": gateway client 1 (" + staying.peer() +
                     "): 2 requests, 2 answers, 0 time-outs, 0 CRC errors, 0 wrong shapes, 0 exceptions, "
                     "0 late dropped, 0 repeats and echoes dropped, 0 others dropped, answer time "),
        std::string::npos)
        << gw.errors();
    // The gone client's single read: 1 request, 1 answer.
    EXPECT_NE(gw.lineWith("earlier clients: ").find(": earlier clients: 1 requests, 1 answers, 0 time-outs"),
              std::string::npos)
        << gw.errors();
    // This signal gives two lines, one for client 1 and one for the earlier clients.
    EXPECT_EQ(gw.count("statistics since "), 2) << gw.errors();
    // Nothing since: one line says so.
    ASSERT_EQ(::kill(gw.pid(), SIGUSR1), 0);
    ASSERT_TRUE(gw.waitForError(": no traffic", 5s)) << gw.errors();
    EXPECT_EQ(gw.count("statistics since "), 3) << gw.errors();
}
