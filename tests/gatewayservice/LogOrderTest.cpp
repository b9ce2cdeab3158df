// modbuskrv-gateway's log under load: 100 clients connecting while its line is lost, then
// SIGTERM. Each line carries the time of its event and the lines come in the order of their
// events: the stamps never go back, each client's "in" line is stamped within 100 ms of its
// connect, and "stopping on SIGTERM" comes after everything that happened before the signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"  // programs as child processes (tests/sim)
#include "wire/UniqueFd.h"

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using wire::UniqueFd;

namespace {

std::string gatewayPath() {
    const char* p = std::getenv("KRV_GATEWAY");
    return p ? p : "modbuskrv-gateway";
}

// "2026-12-17 04:05:06.042 text": the stamp, local time.
bool stampOf(const std::string& line, Clock::time_point& at) {
    std::tm tm{};
    int millis = 0;
    if (line.size() < 24 || std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d ", &tm.tm_year, &tm.tm_mon,
                                        &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis) != 7)
        return false;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    at = Clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(millis);
    return true;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// A client's end of a connection to 127.0.0.1:`port`; "127.0.0.1:40312" as the gateway names it.
struct Connection {
    UniqueFd fd;
    std::string peer;
    Clock::time_point at;
};

Connection connectTo(int port) {
    Connection c;
    c.fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(c.fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return {};
    c.at = Clock::now();
    sockaddr_in self{};
    socklen_t size = sizeof self;
    ::getsockname(c.fd.get(), reinterpret_cast<sockaddr*>(&self), &size);
    c.peer = "127.0.0.1:" + std::to_string(ntohs(self.sin_port));
    return c;
}

// One read of holding register 400; the answer, or empty.
std::vector<std::uint8_t> ask(const Connection& c, std::uint16_t tid) {
    const std::uint8_t request[] = {
        std::uint8_t(tid >> 8), std::uint8_t(tid), 0, 0, 0, 6, 1, 3, 1, 0x90, 0, 1};
    if (::send(c.fd.get(), request, sizeof request, MSG_NOSIGNAL) != sizeof request) return {};
    pollfd p{c.fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 3000) != 1) return {};
    std::uint8_t buf[64];
    const ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
    return n > 0 ? std::vector<std::uint8_t>(buf, buf + n) : std::vector<std::uint8_t>{};
}

long long millisBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(a - b).count();
}

TEST(GatewayLogOrder, ManyClientsWhileTheLineIsLostThenSigterm) {
    ::unsetenv("JOURNAL_STREAM");  // lines with a time stamp, not a priority
    simtest::TempDir dir;
    const std::string device = dir.file("ttyKRV");  // never there: the line stays lost
    simtest::Process gw({gatewayPath(), "--device", device, "--listen", "127.0.0.1:0", "--timeout", "500"});
    ASSERT_TRUE(gw.waitForError("started: listening on 127.0.0.1:", 10s)) << gw.errors();
    ASSERT_TRUE(gw.waitForError("line lost: " + device, 5s)) << gw.errors();
    const std::string started = gw.errors();
    const std::size_t at =
        started.find("listening on 127.0.0.1:") + std::string("listening on 127.0.0.1:").size();
    const int port = std::atoi(started.c_str() + at);
    ASSERT_GT(port, 0) << started;

    // 100 clients, one each 15 ms, each asking once: exception 0x0A at once (the line is
    // lost). With every place taken, the longest idle client gives its place to the next.
    constexpr int kClients = 100;
    std::vector<Connection> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(connectTo(port));
        ASSERT_TRUE(clients.back().fd) << i;
        const std::vector<std::uint8_t> answer = ask(clients.back(), static_cast<std::uint16_t>(i + 1));
        ASSERT_EQ(answer.size(), 9u) << i;
        EXPECT_EQ(answer[7], 0x83) << i;
        EXPECT_EQ(answer[8], 0x0A) << i;
        std::this_thread::sleep_for(15ms);
    }
    // The signal at once, while the last clients' events wait to be read.
    const Clock::time_point signalled = Clock::now();
    ASSERT_EQ(gw.stop(SIGTERM), 0) << gw.errors();

    const std::vector<std::string> lines = linesOf(gw.errors());
    Clock::time_point previous{};
    std::map<std::string, Clock::time_point> in;  // by peer
    Clock::time_point stopping{};
    std::size_t stoppingLine = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        Clock::time_point stamp;
        ASSERT_TRUE(stampOf(l, stamp)) << "line " << i << " has no stamp: " << l;
        EXPECT_GE(stamp, previous) << "line " << i << " is stamped before the line above it:\n"
                                   << lines[i - 1] << "\n"
                                   << l;
        previous = stamp;
        if (const std::size_t p = l.find(" in: 127.0.0.1:");
            p != std::string::npos && l.find(" client ") == 23)
            in[l.substr(p + 5)] = stamp;
        if (l.find(" stopping on SIGTERM") != std::string::npos) {
            stopping = stamp;
            stoppingLine = i;
        }
    }
    ASSERT_LT(stoppingLine, lines.size()) << gw.errors();
    EXPECT_LE(std::abs(millisBetween(stopping, signalled)), 100) << gw.errors();
    ASSERT_EQ(in.size(), static_cast<std::size_t>(kClients)) << gw.errors();
    for (const Connection& c : clients) {
        SCOPED_TRACE(c.peer);
        ASSERT_EQ(in.count(c.peer), 1u);
        EXPECT_LE(std::abs(millisBetween(in[c.peer], c.at)), 100) << "ms between the connect and its stamp";
    }
    // Every client came before the signal: every "in" line comes before "stopping on SIGTERM".
    for (std::size_t i = stoppingLine + 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].find(" in: "), std::string::npos) << lines[i];
    // The clients still connected leave after it, as the gateway closes them.
    EXPECT_NE(lines.back().find(" stopped"), std::string::npos) << gw.errors();
}

}  // namespace
