/*
 * Implements the three transports behind one poll cycle. watch() appends descriptors, serve()
 * reads whatever poll flagged and passes each request for this slave to the handler, and send()
 * writes a reply back. Each transport owns its descriptors and lends one to its libmodbus context
 * only for a single modbus_receive, so the context does nothing but frame bytes. Masters that
 * vanish are reported through gone_, and RTU contexts are rebuilt whenever framing state left from
 * a past frame could spoil the next request.
 */
#include "Transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>
#include <utility>

#include "Replies.h"
#include "Serial.h"
#include "System.h"
#include "wire/Frame.h"
#include "wire/Tcp.h"

namespace krvsim {

namespace {

// As many connections may wait to be accepted as may be served.
constexpr int kBacklog = static_cast<int>(wire::kMaxTcpClients);
static_assert(wire::kMaxTcpClients == 32, "the refusal below names the 33rd master");

// Reads back the bound port, so a listener asked for port 0 reports the port the system chose; 0
// when getsockname fails. Only AF_INET6 is told apart, and any other family is read as IPv4.
int localPort(int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// E.g. 9600 baud, 8 data bits, parity 'E', 1 stop bit gives "9600 8E1".
std::string serialText(const Options& o, char parity) {
    return std::to_string(o.baud) + " " + std::to_string(o.dataBits) + parity + std::to_string(o.stopBits);
}

}  // namespace

// Called on every fresh context, including those renew() builds, so a replacement keeps the slave
// address and the byte time-out.
void Transport::configure(modbus_t* ctx, int slave) {
    modbus_set_slave(ctx, slave);
    modbus_set_byte_timeout(ctx, 0, kByteTimeoutUs);
}

// ---- TCP ----

TcpTransport::TcpTransport(const Options& o) : slave_(o.slave), verbose_(o.verbose) {
    ctx_.reset(modbus_new_tcp_pi(o.host.c_str(), o.port.c_str()));
    if (!ctx_) throw Fatal(sysError("cannot create the Modbus context"));
    // libmodbus listens through the context; the returned descriptor then moves into listener_,
    // which owns and closes it.
    const int s = modbus_tcp_pi_listen(ctx_.get(), kBacklog);
    if (s < 0) throw Fatal(sysError("cannot listen on " + o.host + ":" + o.port));
    listener_ = wire::UniqueFd(s);
    modbus_set_socket(ctx_.get(), -1);  // the listener is ours; the context only frames
    setNonBlocking(s);
    fcntl(s, F_SETFD, FD_CLOEXEC);
    // The port is read back from the socket, so where_ shows the real port even when 0 was asked
    // for.
    where_ = wire::joinHostPort(o.host, std::to_string(localPort(s)));
    info("slave " + std::to_string(o.slave) + " on tcp " + where_);
    configure(ctx_.get(), o.slave);
}

// The listener is always entry 0 and each master follows in clients_ order. watched_ records those
// ids so serve() can map ready[i + 1] back to a master even if clients_ changes before then.
void TcpTransport::watch(std::vector<pollfd>& fds) {
    fds.push_back({listener_.get(), POLLIN, 0});
    watched_.clear();
    for (const Client& c : clients_) {
        fds.push_back({c.fd.get(), POLLIN, 0});
        watched_.push_back(c.id);
    }
}

void TcpTransport::serve(const pollfd* ready, const Handler& handle) {
    // Accepting appends to clients_, but watched_ still lists only the masters poll was given, so
    // new ones are first read after the next poll.
    if (ready[0].revents & POLLIN) accept();
    // By id: serving one master may drop another.
    std::vector<ClientId> due;
    for (std::size_t i = 0; i < watched_.size(); ++i)
        if (ready[i + 1].revents) due.push_back(watched_[i]);
    for (ClientId id : due) serveClient(id, handle);
}

// Drains every waiting connection, since one POLLIN on the non-blocking listener may stand for
// several.
void TcpTransport::accept() {
    for (;;) {
        wire::UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) return;  // EAGAIN, or a connection gone before we took it
        // A connection over the limit is still accepted, then closed when fd goes out of scope at
        // continue, rather than left waiting in the backlog.
        if (clients_.size() >= wire::kMaxTcpClients) {
            warn("a 33rd master refused");
            continue;
        }
        // Ids count up from 1, so the id of a master that has left is not given to the next
        // connection.
        clients_.push_back({nextClient_++, std::move(fd)});
        if (verbose_) warn("master " + std::to_string(clients_.back().id) + " connected");
    }
}

TcpTransport::Client* TcpTransport::client(ClientId id) {
    for (Client& c : clients_)
        if (c.id == id) return &c;
    return nullptr;
}

// Erasing the entry closes its socket; gone_ is told afterwards so whatever waits for that id can
// forget it.
void TcpTransport::drop(ClientId id) {
    std::erase_if(clients_, [&](const Client& c) { return c.id == id; });
    if (gone_) gone_(id);
    if (verbose_) warn("master " + std::to_string(id) + " disconnected");
}

void TcpTransport::serveClient(ClientId id, const Handler& handle) {
    // The master is looked up by id again, because it may have been dropped since poll reported
    // it.
    Client* c = client(id);
    if (!c) return;
    std::uint8_t req[MODBUS_TCP_MAX_ADU_LENGTH];
    int n;
    {
        // The shared context is pointed at this master's socket for the one receive only.
        wire::SocketLoan loan(ctx_.get(), c->fd.get());
        n = modbus_receive(ctx_.get(), req);
    }
    if (n < 0) {  // closed by the master, or a frame no Modbus TCP master sends
        drop(id);
        return;
    }
    if (n == 0) return;
    // The unit identifier is the last byte of the MBAP header; a request for any other unit gets
    // no reply at all, not even an exception.
    const int unit = req[wire::frame::kMbapHeaderSize - 1];
    if (unit != slave_ && unit != kAnyUnit) {
        if (verbose_) warn("ignored: " + describe(req, wire::frame::kMbapHeaderSize));
        return;
    }
    handle(req, n, id);
}

// MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. The socket is
// non-blocking, so a full send buffer also returns -1 and drops the master.
void TcpTransport::send(ClientId id, const Bytes& bytes) {
    Client* c = client(id);
    if (!c) return;  // the master has gone meanwhile
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(c->fd.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {  // a master that reads nothing is dropped
            drop(id);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// ---- RTU ----

std::unique_ptr<LineTransport> LineTransport::device(const Options& o) {
    speedOf(o.baud);
    std::unique_ptr<LineTransport> t(new LineTransport(o));
    char real[PATH_MAX];
    char parity = o.parity;
    // The path is resolved first so a symlink to a pseudo-terminal is caught too. E.g. /dev/pts/3
    // with parity 'E' opens with 'N', and parity_ keeps 'N' for every renewed context. If realpath
    // fails, the check is skipped.
    if (realpath(o.device.c_str(), real) && std::string(real).starts_with("/dev/pts/") && parity != 'N') {
        info(o.device + " is a pseudo-terminal, which carries no parity bits: opened without parity");
        parity = 'N';
    }
    t->parity_ = parity;
    t->ctx_.reset(modbus_new_rtu(o.device.c_str(), o.baud, parity, o.dataBits, o.stopBits));
    if (!t->ctx_) throw Fatal(sysError("cannot create the Modbus context for " + o.device));
    if (!wire::connect(t->ctx_.get())) throw Fatal(sysError(o.device + ": cannot open"));
    // The line is ours from here on: the context only frames, on loan.
    t->device_ = wire::UniqueFd(modbus_get_socket(t->ctx_.get()));
    modbus_set_socket(t->ctx_.get(), -1);
    // LOCK_NB: a device already locked by another process makes this fail at once instead of
    // waiting for the lock.
    if (flock(t->device_.get(), LOCK_EX | LOCK_NB) != 0)
        throw Fatal(o.device + " is in use by another program");
    t->where_ = o.device;
    info("slave " + std::to_string(o.slave) + " on rtu " + o.device + " " + serialText(o, parity));
    configure(t->ctx_.get(), o.slave);
    return t;
}

std::unique_ptr<LineTransport> LineTransport::pty(const Options& o) {
    std::unique_ptr<LineTransport> t(new LineTransport(o));
    t->pty_ = std::make_unique<Pty>(o.link, o.baud, o.dataBits, o.stopBits);
    // The pseudo-terminal's name gives the context its framing settings only; this context is
    // never connected, and every read goes through pty_->master() on loan.
    t->ctx_.reset(modbus_new_rtu(t->pty_->name().c_str(), o.baud, 'N', o.dataBits, o.stopBits));
    if (!t->ctx_) throw Fatal(sysError("cannot create the Modbus context"));
    t->where_ = t->pty_->name();
    info("slave " + std::to_string(o.slave) + " on pty " + t->pty_->name() + ", link " + o.link + ", " +
         serialText(o, 'N'));
    configure(t->ctx_.get(), o.slave);
    return t;
}

// Entry 0 is the line. A pty adds its notify descriptor as entry 1, which serve() does not read;
// it only wakes the poll, after which refresh() updates the pty.
void LineTransport::watch(std::vector<pollfd>& fds) {
    fds.push_back({line(), POLLIN, 0});
    if (pty_) fds.push_back({pty_->notifyFd(), POLLIN, 0});
}

void LineTransport::serve(const pollfd* ready, const Handler& handle) {
    // POLLHUP without POLLIN ends the simulator; while data is still pending, it is read first.
    if (!(ready[0].revents & POLLIN)) {
        if (ready[0].revents & (POLLHUP | POLLERR | POLLNVAL)) throw Fatal(where_ + ": the line is gone");
        return;
    }
    std::uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
    int n, err;
    {
        wire::SocketLoan loan(ctx_.get(), line());
        n = modbus_receive(ctx_.get(), req);
        // errno is taken before the loan ends, so nothing run after the receive can replace it.
        err = errno;
    }
    if (n < 0) {
        // EIO or EBADF means the device or pty has gone; any other error, such as a bad CRC, skips
        // only that frame.
        if (err == EIO || err == EBADF) throw Fatal(sysError(where_, err));
        if (options_.verbose) warn(std::string("damaged request ignored: ") + modbus_strerror(err));
        return;
    }
    if (n == 0) {
        // Addressed to another slave. libmodbus would now take the next frame for that slave's answer;
        // we are alone on our line, so the next frame is a request again.
        renew();
        return;
    }
    // A line has one master, so every request comes from client 0.
    handle(req, n, 0);
}

// The replacement is built before it is swapped in, so a failure leaves the old context in place.
// Only framing state is renewed, since the line descriptor lives in device_ or pty_.
void LineTransport::renew() {
    wire::ModbusContext fresh(
        modbus_new_rtu(where_.c_str(), options_.baud, parity_, options_.dataBits, options_.stopBits));
    if (!fresh) throw Fatal(sysError("cannot create the Modbus context"));
    configure(fresh.get(), options_.slave);
    ctx_ = std::move(fresh);
}

void LineTransport::send(ClientId, const Bytes& bytes) {
    if (pty_) pty_->watch();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(line(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing loses the rest of this reply only; the line stays open,
        // unlike a TCP master.
        if (n <= 0) {  // a line that takes nothing is skipped
            if (options_.verbose) warn(sysError("reply lost"));
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    if (pty_) pty_->dropIfNobodyListens();
}

void LineTransport::refresh() {
    if (pty_) pty_->watch();
}

// ---- RTU over TCP ----

RtuTcpTransport::RtuTcpTransport(const Options& o) : options_(o) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric host and service only: no name lookup is made.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV | AI_NUMERICHOST;
    addrinfo* found = nullptr;
    const std::string at = wire::joinHostPort(o.host, o.port);
    if (const int rc = getaddrinfo(o.host.c_str(), o.port.c_str(), &hints, &found); rc != 0)
        throw Fatal("cannot listen on " + at + ": " + gai_strerror(rc));
    // Each address is tried in turn until one binds and listens. err keeps the last failure's
    // errno for the message, starting as EADDRNOTAVAIL in case the list holds nothing usable.
    int err = EADDRNOTAVAIL;
    for (const addrinfo* a = found; a && !listener_; a = a->ai_next) {
        wire::UniqueFd s(
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!s) {
            err = errno;
            continue;
        }
        const int one = 1;
        // SO_REUSEADDR lets a restarted simulator bind the port while earlier connections linger
        // in TIME_WAIT.
        setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // A backlog of 1, as only one master is served at a time.
        if (::bind(s.get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(s.get(), 1) != 0) {
            err = errno;
            continue;
        }
        listener_ = std::move(s);
    }
    freeaddrinfo(found);
    if (!listener_) throw Fatal(sysError("cannot listen on " + at, err));
    // The framing of the line; the context holds no descriptor of its own.
    renew();
    where_ = wire::joinHostPort(o.host, std::to_string(localPort(listener_.get())));
    info("slave " + std::to_string(o.slave) + " on rtu-tcp " + where_ + " " + serialText(o, 'N'));
}

void RtuTcpTransport::renew() {
    wire::ModbusContext fresh(
        modbus_new_rtu("rtu-tcp", options_.baud, 'N', options_.dataBits, options_.stopBits));
    if (!fresh) throw Fatal(sysError("cannot create the Modbus context"));
    configure(fresh.get(), options_.slave);
    ctx_ = std::move(fresh);
}

void RtuTcpTransport::watch(std::vector<pollfd>& fds) {
    fds.push_back({listener_.get(), POLLIN, 0});
    // Remembers whether entry 1 was appended, so serve() reads ready[1] only when poll was given
    // it, whatever master_ has become since.
    watchedMaster_ = static_cast<bool>(master_);
    if (watchedMaster_) fds.push_back({master_.get(), POLLIN, 0});
}

void RtuTcpTransport::serve(const pollfd* ready, const Handler& handle) {
    const bool masterReady = watchedMaster_ && ready[1].revents != 0;
    // What the old master sent is served before a new one takes its place.
    if (masterReady) {
        std::uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
        int n, err;
        {
            wire::SocketLoan loan(ctx_.get(), master_.get());
            n = modbus_receive(ctx_.get(), req);
            err = errno;
        }
        if (n < 0) {
            // A reset, a closed socket, or POLLHUP or POLLERR ends this connection; any other
            // error skips only the damaged bytes and keeps the master.
            if (err == ECONNRESET || err == EPIPE || err == EBADF || err == ENOTCONN || err == EIO ||
                (ready[1].revents & (POLLHUP | POLLERR))) {
                drop();
            } else if (options_.verbose) {
                warn(std::string("damaged request ignored: ") + modbus_strerror(err));
            }
        } else if (n == 0) {
            renew();  // addressed to another slave
        } else {
            // Taken once the frame is whole; it is the base of send()'s wire-time wait.
            requestAt_ = std::chrono::steady_clock::now();
            requestSize_ = static_cast<std::size_t>(n);
            handle(req, n, masterId_);
        }
    }
    if (ready[0].revents & POLLIN) accept();
}

// Each accepted connection takes the place of the one before, so of several waiting at once only
// the last stays.
void RtuTcpTransport::accept() {
    for (;;) {
        wire::UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) return;
        if (master_) {
            if (options_.verbose)
                warn("master " + std::to_string(masterId_) + " replaced by a new connection");
            drop();
        }
        const int one = 1;
        // TCP_NODELAY sends each short reply at once instead of holding it back to join later
        // data.
        setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        master_ = std::move(fd);
        // A new id for each connection lets send() skip a reply meant for a replaced master.
        masterId_ += 1;
        renew();  // nothing of the old connection's bytes belongs to the new one
        if (options_.verbose) warn("master " + std::to_string(masterId_) + " connected");
    }
}

// Does nothing without a master, so gone_ hears of each connection once.
void RtuTcpTransport::drop() {
    if (!master_) return;
    master_.reset();
    if (gone_) gone_(masterId_);
    if (options_.verbose) warn("master " + std::to_string(masterId_) + " disconnected");
}

std::chrono::microseconds RtuTcpTransport::wireTime(std::size_t bytes) const {
    // Bits per character: one start bit, the data bits and the stop bits. E.g. 9600 baud, 8 data
    // bits, 1 stop bit: 10 bits, so an 8-byte request takes 8 * 10 * 1000000 / 9600 = 8333 µs.
    const int bits = 1 + options_.dataBits + options_.stopBits;  // no parity over TCP
    return std::chrono::microseconds(static_cast<long long>(bytes) * bits * 1000000 / options_.baud);
}

void RtuTcpTransport::send(ClientId client, const Bytes& bytes) {
    // Ids are compared, not just presence, so a reply to a replaced master never reaches the new
    // one.
    if (!master_ || client != masterId_) return;  // the master has gone meanwhile
    // A late reply (the slow fault) is due long after this already.
    std::this_thread::sleep_until(requestAt_ + wireTime(requestSize_) + wireTime(7) / 2 +
                                  wireTime(bytes.size()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(master_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {  // a master that reads nothing is dropped
            drop();
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

std::unique_ptr<Transport> openTransport(const Options& options) {
    switch (options.transport) {
        case Options::Transport::Tcp:
            return std::make_unique<TcpTransport>(options);
        case Options::Transport::Rtu:
            return LineTransport::device(options);
        case Options::Transport::Pty:
            return LineTransport::pty(options);
        case Options::Transport::RtuTcp:
            return std::make_unique<RtuTcpTransport>(options);
        // None falls out of the switch to the usage error below.
        case Options::Transport::None:
            break;
    }
    throw UsageError("no transport");
}

}  // namespace krvsim
