/*
 * Relays a Modbus RTU-over-TCP exchange between a master and a slave on loopback, and lets a test
 * cut each answer into TCP segments of its choosing. One thread polls a wake pipe, the listener
 * and both sides of the one current connection. Master bytes pass straight to the slave, while
 * slave bytes are split into whole answers and handed to the shaper, whose pieces are sent with
 * their pauses and their sizes logged. drop and restore close and reopen the listener from the
 * test's thread under the loop's mutex, then write the pipe so poll picks up the change.
 */
#include "SegmentRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testsupport {

// Length of the answer at the front of b, or 0 while fewer than 3 bytes are in. An exception
// answer is 5 bytes, and a read (1 to 4) is 3 header bytes plus b[2] plus a 2-byte CRC, so a count
// of 4 gives 9; any other code is taken as 8.
std::size_t rtuAnswerLength(const std::vector<std::uint8_t>& b) {
    if (b.size() < 3) return 0;
    const std::uint8_t function = b[1];
    if (function & 0x80) return 5;
    if (function >= 1 && function <= 4) return 3u + b[2] + 2u;
    return 8;  // 5, 6, 15, 16: the echo of address and value or count
}

namespace {

wire::UniqueFd tcpSocket() {
    wire::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) throw std::runtime_error("socket");
    // SO_REUSEADDR lets restore bind the same port again; TCP_NODELAY keeps Nagle from merging
    // pieces into one segment.
    const int one = 1;
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// Retries on EINTR and on short sends and gives up at the first error; MSG_NOSIGNAL keeps a closed
// peer from raising SIGPIPE.
void sendAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

SegmentRelay::SegmentRelay(int slavePort) : slavePort_(slavePort) {
    int p[2];
    // Nonblocking, so run can drain the pipe until empty without blocking.
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    wake_[0] = wire::UniqueFd(p[0]);
    wake_[1] = wire::UniqueFd(p[1]);
    listenOn();
    thread_ = std::thread([this] { run(); });
}

SegmentRelay::~SegmentRelay() {
    // run checks stop_ each loop; the pipe write ends its poll at once instead of after the 1 s
    // timeout.
    stop_ = true;
    if (::write(wake_[1].get(), "x", 1) < 0) {
    }
    thread_.join();
}

void SegmentRelay::listenOn() {
    wire::UniqueFd s = tcpSocket();
    const sockaddr_in a = loopback(port_);
    if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(s.get(), 4) != 0)
        throw std::runtime_error("relay: cannot listen");
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&bound), &len);
    // Kept so that restore listens again on the same port.
    port_ = ntohs(bound.sin_port);
    listener_ = std::move(s);
}

void SegmentRelay::shape(Shaper shaper) {
    std::lock_guard guard(mutex_);
    shaper_ = std::move(shaper);
}

void SegmentRelay::drop() {
    std::lock_guard guard(mutex_);
    // Until restore, connects to the port are refused.
    closeConnection();
    listener_.reset();
    if (::write(wake_[1].get(), "x", 1) < 0) {
    }
}

void SegmentRelay::restore() {
    std::lock_guard guard(mutex_);
    listenOn();
    if (::write(wake_[1].get(), "x", 1) < 0) {
    }
}

std::vector<std::size_t> SegmentRelay::sentSegments() {
    std::lock_guard guard(mutex_);
    return sent_;
}

void SegmentRelay::closeConnection() {
    master_.reset();
    slave_.reset();
    pending_.clear();
}

// Holds partial answers in pending_ across reads; with no shaper, each answer goes out as one
// piece.
void SegmentRelay::relayAnswers(const Bytes& from) {
    pending_.insert(pending_.end(), from.begin(), from.end());
    for (;;) {
        const std::size_t length = rtuAnswerLength(pending_);
        // Waits for more bytes while the head is short, as with 5 bytes of a 9-byte read answer.
        if (length == 0 || pending_.size() < length) return;
        const Bytes answer(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
        const std::vector<Piece> pieces = shaper_ ? shaper_(answer) : std::vector<Piece>{{answer, {}}};
        for (const Piece& piece : pieces) {
            // Sleeps with the mutex held, so drop, restore and shape wait out the pauses.
            if (piece.before.count() > 0) std::this_thread::sleep_for(piece.before);
            sendAll(master_.get(), piece.bytes.data(), piece.bytes.size());
            sent_.push_back(piece.bytes.size());
        }
    }
}

void SegmentRelay::run() {
    while (!stop_) {
        std::vector<pollfd> fds{{wake_[0].get(), POLLIN, 0}};
        {
            std::lock_guard guard(mutex_);
            if (listener_) fds.push_back({listener_.get(), POLLIN, 0});
            if (master_) fds.push_back({master_.get(), POLLIN, 0});
            if (slave_) fds.push_back({slave_.get(), POLLIN, 0});
        }
        // The 1 s timeout rechecks stop_ even without a wake.
        if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
        std::lock_guard guard(mutex_);
        char drain[64];
        // Drains every wake byte so a later poll does not fire on old ones.
        while (::read(wake_[0].get(), drain, sizeof drain) > 0) {
        }
        for (const pollfd& p : fds) {
            if (!p.revents || p.fd == wake_[0].get()) continue;
            if (listener_ && p.fd == listener_.get()) {
                wire::UniqueFd in(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (!in) continue;
                // A new master replaces the old connection and its pending bytes; if the slave
                // cannot be reached, the accepted socket closes here and no connection remains.
                closeConnection();
                wire::UniqueFd out = tcpSocket();
                const sockaddr_in a = loopback(slavePort_);
                if (::connect(out.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) continue;
                const int one = 1;
                ::setsockopt(in.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                master_ = std::move(in);
                slave_ = std::move(out);
                connections_ += 1;
                break;  // the descriptors polled have changed
            }
            std::uint8_t buf[512];
            const bool fromMaster = master_ && p.fd == master_.get();
            const bool fromSlave = slave_ && p.fd == slave_.get();
            if (!fromMaster && !fromSlave) continue;
            const ssize_t n = ::read(p.fd, buf, sizeof buf);
            // End or error on either side closes both, and the remaining fds may name closed
            // descriptors, hence the break.
            if (n <= 0) {
                closeConnection();
                break;
            }
            if (fromMaster) {
                sendAll(slave_.get(), buf, static_cast<std::size_t>(n));
            } else {
                relayAnswers(Bytes(buf, buf + n));
            }
        }
    }
}

}  // namespace testsupport
