// The transports in the process: the TCP listener's masters, its unit filter and its limit, and the
// pseudo-terminal's link and line. The test polls what a transport watches, as the run loop does.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "Harness.h"
#include "UnitFixtures.h"
#include "sim/System.h"
#include "sim/Transport.h"
#include "wire/Frame.h"
#include "wire/UniqueFd.h"

using krvsim::Bytes;
using krvsim::ClientId;
using krvsim::Options;
using wire::UniqueFd;

namespace {

using simtest::rtu;

// One request copied out of serve's callback, with the client it came from.
struct Arrived {
    Bytes req;
    ClientId client;
};

// One poll of what `t` watches, without a time limit, then serve.
void pump(krvsim::Transport& t, std::vector<Arrived>& arrived) {
    // watch fills fds, poll waits with no time limit, refresh runs next, and serve reads the
    // results poll wrote into that same array.
    std::vector<pollfd> fds;
    t.watch(fds);
    ASSERT_GT(::poll(fds.data(), fds.size(), -1), 0);
    t.refresh();
    t.serve(fds.data(), [&](const std::uint8_t* req, int length, ClientId client) {
        arrived.push_back({Bytes(req, req + length), client});
    });
}

Options tcpOptions() {
    Options o;
    o.transport = Options::Transport::Tcp;
    o.port = "0";
    return o;
}

int portOf(const krvsim::Transport& t) {
    // The port is the text after the last colon of where(), which also works for a bracketed IPv6
    // host.
    return std::stoi(t.where().substr(t.where().rfind(':') + 1));
}

UniqueFd connectTo(int port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect returns an empty UniqueFd, which callers assert on.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return UniqueFd();
    return fd;
}

Bytes mbap(std::uint16_t transaction, std::uint8_t unit, const Bytes& pdu) {
    Bytes out;
    wire::frame::appendMbap(out, transaction, unit, pdu.data(), pdu.size());
    return out;
}

bool sendAll(int fd, const Bytes& bytes) {
    // MSG_NOSIGNAL stops a send to a closed peer from raising SIGPIPE, and a short send counts as
    // failure.
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

TEST(TcpTransport, ListensWhereItSays) {
    krvsim::TcpTransport t(tcpOptions());
    EXPECT_EQ(t.where().rfind("127.0.0.1:", 0), 0u) << t.where();
    EXPECT_GT(portOf(t), 0);
}

// All 32 connections are accepted by pumping until masters() reaches 32. The 33rd reaches the
// listener but is closed at once, so its recv reads 0, end of stream. Closing the first master
// frees a place, onGone reports id 1, and a new connection fills the place. No request arrives
// because none is sent.
TEST(TcpTransport, The33rdMasterIsRefusedAndAPlaceFreedIsTakenAgain) {
    krvsim::TcpTransport t(tcpOptions());
    std::vector<ClientId> gone;
    t.onGone([&](ClientId id) { gone.push_back(id); });
    std::vector<Arrived> arrived;
    std::vector<UniqueFd> masters;
    for (int i = 0; i < 32; ++i) {
        masters.push_back(connectTo(portOf(t)));
        ASSERT_TRUE(masters.back()) << i;
    }
    while (t.masters() < 32) pump(t, arrived);
    UniqueFd extra = connectTo(portOf(t));
    ASSERT_TRUE(extra);
    pump(t, arrived);  // the listener has it waiting
    ASSERT_EQ(t.masters(), 32u);
    char byte;
    EXPECT_EQ(::recv(extra.get(), &byte, 1, 0), 0) << "the 33rd master is closed at once";

    masters.front().reset();
    while (t.masters() == 32) pump(t, arrived);
    EXPECT_EQ(t.masters(), 31u);
    EXPECT_EQ(gone, (std::vector<ClientId>{1}));
    UniqueFd again = connectTo(portOf(t));
    ASSERT_TRUE(again);
    while (t.masters() < 32) pump(t, arrived);
    EXPECT_TRUE(arrived.empty());
}

// With slave 3, the request for unit 4 is dropped unanswered. Units 3 and 255 are handed on with
// their MBAP header intact, and both carry the same client id.
TEST(TcpTransport, HandsOnRequestsForItsUnitAnd255AndAnswersTheirMaster) {
    Options o = tcpOptions();
    o.slave = 3;
    krvsim::TcpTransport t(o);
    std::vector<Arrived> arrived;
    UniqueFd quiet = connectTo(portOf(t));
    UniqueFd master = connectTo(portOf(t));
    ASSERT_TRUE(quiet && master);
    while (t.masters() < 2) pump(t, arrived);
    const Bytes read400 = {3, 0x01, 0x90, 0, 1};
    ASSERT_TRUE(sendAll(master.get(), mbap(1, 4, read400)));  // another unit: no answer, as on a line
    ASSERT_TRUE(sendAll(master.get(), mbap(2, 3, read400)));
    while (arrived.empty()) pump(t, arrived);
    ASSERT_TRUE(sendAll(master.get(), mbap(3, 255, read400)));
    while (arrived.size() < 2) pump(t, arrived);
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_EQ(arrived[0].req, mbap(2, 3, read400));
    EXPECT_EQ(arrived[1].req, mbap(3, 255, read400));
    EXPECT_EQ(arrived[0].client, arrived[1].client);

    const Bytes reply = mbap(2, 3, {3, 2, 0, 12});
    // send reaches only the master the id names, and an unknown id such as 999 does nothing.
    t.send(arrived[0].client, reply);
    t.send(999, reply);  // a master gone meanwhile: skipped
    Bytes got(reply.size());
    ASSERT_EQ(::recv(master.get(), got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, reply);
    ::fcntl(quiet.get(), F_SETFL, O_NONBLOCK);
    EXPECT_EQ(::recv(quiet.get(), got.data(), got.size(), 0), -1) << "the other master got nothing";
}

// A second listener on the first's port throws Fatal naming the host, the port and the system's
// error text.
TEST(TcpTransport, AnAddressInUseIsFatalAndNamed) {
    krvsim::TcpTransport first(tcpOptions());
    Options o = tcpOptions();
    o.port = std::to_string(portOf(first));
    try {
        krvsim::TcpTransport second(o);
        ADD_FAILURE() << "two listeners on one port";
    } catch (const krvsim::Fatal& e) {
        EXPECT_EQ(std::string(e.what()), "cannot listen on 127.0.0.1:" + o.port + ": Address already in use");
    }
}

Options ptyOptions(const std::string& link) {
    Options o;
    o.transport = Options::Transport::Pty;
    o.link = link;
    o.parity = 'N';
    return o;
}

std::string target(const std::string& link) {
    char buf[PATH_MAX];
    // readlink does not add a terminating NUL, so the string is built from its returned length.
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The stale link is replaced by one naming the /dev/pts terminal. Opened through the link, the
// terminal shows the options' 19200 baud and 2 stop bits. Once the transport leaves scope, the
// link is gone.
TEST(PtyTransport, TheLinkNamesThePseudoTerminalWhileItLasts) {
    simtest::TempDir dir;
    const std::string link = dir.file("com1");
    ASSERT_EQ(symlink("/nonexistent/old", link.c_str()), 0);  // a stale link is replaced
    Options o = ptyOptions(link);
    o.baud = 19200;
    o.stopBits = 2;
    {
        auto t = krvsim::LineTransport::pty(o);
        EXPECT_EQ(t->where().rfind("/dev/pts/", 0), 0u) << t->where();
        EXPECT_EQ(target(link), t->where());
        UniqueFd side(::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(side);
        termios tio{};
        ASSERT_EQ(tcgetattr(side.get(), &tio), 0);
        EXPECT_EQ(cfgetospeed(&tio), B19200);
        EXPECT_TRUE(tio.c_cflag & CSTOPB);
        EXPECT_FALSE(tio.c_cflag & PARENB);  // the kernel keeps 8 data bits and no parity on it
    }
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link is removed at the end";
}

// A regular file at the path makes pty() throw Fatal, and the file's content is left as it was.
TEST(PtyTransport, AnythingButALinkAtThePathIsRefused) {
    simtest::TempDir dir;
    const std::string file = dir.file("com1");
    std::ofstream(file) << "keep me";
    try {
        krvsim::LineTransport::pty(ptyOptions(file));
        ADD_FAILURE() << "a file was replaced";
    } catch (const krvsim::Fatal& e) {
        EXPECT_EQ(std::string(e.what()), file + " exists and is not a symbolic link; refusing to replace it");
    }
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

TEST(PtyTransport, ARequestForAnotherSlaveLeavesTheNextOneARequest) {
    simtest::TempDir dir;
    const std::string link = dir.file("com1");
    auto t = krvsim::LineTransport::pty(ptyOptions(link));
    UniqueFd master(::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(master);
    termios tio{};
    ASSERT_EQ(tcgetattr(master.get(), &tio), 0);
    // Raw mode keeps the terminal from changing the bytes written or read on this side.
    cfmakeraw(&tio);
    ASSERT_EQ(tcsetattr(master.get(), TCSANOW, &tio), 0);
    t->refresh();  // has seen our open: from here on only the line wakes it
    std::vector<Arrived> arrived;
    const Bytes other = rtu(2, {3, 0x01, 0x90, 0, 1});
    const Bytes mine = rtu(1, {3, 0x01, 0x90, 0, 1});
    // One after the other, each taken before the next is written, as frames on a line come apart.
    ASSERT_EQ(::write(master.get(), other.data(), other.size()), static_cast<ssize_t>(other.size()));
    pump(*t, arrived);
    EXPECT_TRUE(arrived.empty());
    ASSERT_EQ(::write(master.get(), mine.data(), mine.size()), static_cast<ssize_t>(mine.size()));
    pump(*t, arrived);
    ASSERT_EQ(arrived.size(), 1u) << "the request after one for another slave is taken for its answer";
    EXPECT_EQ(arrived[0].req, mine);
    // The line has one client, id 0.
    EXPECT_EQ(arrived[0].client, 0u);

    const Bytes reply = rtu(1, {3, 2, 0, 12});
    t->send(0, reply);
    Bytes got;
    // The reply may arrive in pieces, so reads go on until all its bytes are in.
    while (got.size() < reply.size()) {
        pollfd p{master.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, -1), 1);
        std::uint8_t buf[64];
        const ssize_t n = ::read(master.get(), buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.insert(got.end(), buf, buf + n);
    }
    EXPECT_EQ(got, reply);
}

// openpty supplies a free terminal. The first device() takes it, and a second device() on the same
// path throws Fatal saying it is in use.
TEST(LineTransport, ADeviceInUseIsRefused) {
    int m = -1, s = -1;
    ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
    UniqueFd masterSide(m), slaveSide(s);
    Options o;
    o.transport = Options::Transport::Rtu;
    o.device = ptsname(m);
    o.parity = 'N';
    auto first = krvsim::LineTransport::device(o);
    EXPECT_EQ(first->where(), o.device);
    try {
        krvsim::LineTransport::device(o);
        ADD_FAILURE() << "two slaves on one line";
    } catch (const krvsim::Fatal& e) {
        EXPECT_EQ(std::string(e.what()), o.device + " is in use by another program");
    }
}

}  // namespace
