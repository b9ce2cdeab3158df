#include "Gateway.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "ClientFilter.h"
#include "GatewayFrame.h"
#include "automation/Dispatch.h"
#include "automation/Error.h"
#include "automation/IntegerText.h"
#include "wire/Tcp.h"
#include "wire/UniqueFd.h"

namespace modbussrv {

namespace {

using gateway::Bytes;
using wire::UniqueFd;

constexpr std::size_t kMaxClients = wire::kMaxTcpClients;
constexpr int kBacklog = 64;
// Per client: what is read ahead while a request waits for the line, and replies not
// yet taken by the client. Beyond these the client is simply not read any further.
constexpr std::size_t kInputLimit = 4 * gateway::kMaxFrame;
constexpr std::size_t kOutputLimit = 4 * gateway::kMaxFrame;
// When accept fails for want of descriptors, the listener rests this long.
constexpr int kAcceptRestMs = 100;
// A client that vanished without closing (cable pulled, laptop asleep) is found by
// keepalive probes after 10 s of silence, 5 s apart, three unanswered; data it never
// acknowledges ends its connection after 30 s.
constexpr int kKeepIdleS = 10;
constexpr int kKeepIntervalS = 5;
constexpr int kKeepCount = 3;
constexpr unsigned kUserTimeoutMs = 30000;
// A request begun must be whole this long after its first byte (by default; "FrameTimeOut"
// sets it), else its client is closed: a client's frame comes in one go, and one that
// does not cannot hold a place with a few bytes.
constexpr int kFrameTimeOutMs = 2000;
constexpr int kMinFrameTimeOutMs = 100;
constexpr int kMaxFrameTimeOutMs = 60000;

using Clock = std::chrono::steady_clock;

void setClientOptions(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
}

int socketError(int fd) {
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
}

[[noreturn]] void raiseErrno(int code) {
    throw automation::ComponentError(std::strerror(code), code);
}

// "ServerPort": digits only, 0 to 65535.
std::uint16_t parsePort(const std::string& text) {
    const wire::TcpPort port = wire::parseTcpPort(text);
    if (!port)
        throw automation::ComponentError("Invalid TCP port '" + text + "': digits 0 to 65535 expected",
                                         EINVAL);
    return port.value;
}

// Binds and listens on `address` (as typed: a numeric address, or a name that
// resolves to local addresses) and `port`.
UniqueFd openListener(const std::string& address, std::uint16_t port) {
    // An empty address would make getaddrinfo choose; nothing is added to what was typed.
    if (address.empty()) raiseErrno(EADDRNOTAVAIL);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        if (rc == EAI_SYSTEM && errno != 0) raiseErrno(errno);
        throw automation::ComponentError(::gai_strerror(rc), EADDRNOTAVAIL);
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    int error = EADDRNOTAVAIL;
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
        if (!fd) {
            error = errno;
            continue;
        }
        int on = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd.get(), kBacklog) != 0) {
            error = errno;
            continue;
        }
        return fd;
    }
    raiseErrno(error);
}

std::uint16_t localPort(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

// What the clients of one start may do, and where their comings and goings are told.
struct Policy {
    ClientFilter filter;
    bool readOnly = false;
    std::size_t maxClients = kMaxClients;
    std::chrono::milliseconds frameTimeOut{kFrameTimeOutMs};
    std::shared_ptr<Events> events;
};

// The listener, its clients and the line: two threads. The network thread polls the
// listener and the clients, frames requests and writes replies, and never waits for
// the line; the line thread makes the transactions one at a time. Each client has at
// most one request with the line at a time, and requests are served in the order they
// were framed, so one busy client cannot crowd out the others. A client that shuts
// down its sending side is still answered; one that vanishes is found by keepalive
// probes; one whose request is begun and not whole by its deadline is closed; and with
// every place taken an idle client gives its place to a newcomer.
class Server {
  public:
    Server(std::weak_ptr<RawLine> line, UniqueFd listener, std::shared_ptr<GatewayActivity> activity,
           Policy policy)
        : line_(std::move(line)),
          listener_(std::move(listener)),
          port_(localPort(listener_.get())),
          activity_(std::move(activity)),
          policy_(std::move(policy)) {
        wake_ = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!wake_) raiseErrno(errno);
        activity_->listening.store(true);
        try {
            // Should the second fail, the first is stopped and joined as the constructor unwinds.
            lineThread_ = std::jthread([this](std::stop_token stop) { lineLoop(stop); });
            netThread_ = std::jthread([this](std::stop_token stop) { netLoop(stop); });
        } catch (const std::system_error& e) {
            activity_->listening.store(false);
            throw automation::ComponentError(e.code().message(), e.code().value());
        }
    }

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return port_; }

  private:
    struct Job {
        std::uint64_t client;
        TraceOrigin origin;
        gateway::Request request;
        gateway::Plan plan;
    };
    struct Done {
        std::uint64_t client;
        std::uint16_t transaction;
        std::uint8_t unit;
        Bytes pdu;
    };
    struct Client {
        std::uint64_t id = 0;
        TraceOrigin origin;  // its number and address in the line's trace
        UniqueFd fd;
        Bytes in = Bytes(kInputLimit);  // read ahead: bytes inBegin to inEnd
        std::size_t inBegin = 0;
        std::size_t inEnd = 0;
        std::uint64_t framed = 0;  // bytes of its stream framed so far, before inBegin
        // A frame begun and not whole at the end of what was read: where it starts in the
        // stream, and when its first byte was read.
        std::optional<std::uint64_t> begunAt;
        Clock::time_point begunSince{};
        bool held = false;  // its read-ahead is full, so the gateway reads none of it
        Bytes out;
        std::size_t outStart = 0;  // bytes before this are sent
        bool busy = false;         // a request of this client is with the line
        bool readClosed = false;   // the client shut down its sending side
        bool closed = false;
        Clock::time_point lastActive{};  // the last byte received or sent
        std::size_t pendingIn() const { return inEnd - inBegin; }
        std::size_t pendingOut() const { return out.size() - outStart; }
    };

    // Where a frame begun and not whole at the end of a client's read-ahead starts in its
    // stream, if one does (whole frames before it may wait for the line).
    static std::optional<std::uint64_t> begunFrameOf(const Client& c) {
        for (std::size_t at = c.inBegin; at < c.inEnd;) {
            const gateway::FrameCheck check = gateway::checkFrame(c.in.data() + at, c.inEnd - at);
            if (check.state == gateway::FrameState::Complete) {
                at += check.size;
                continue;
            }
            if (check.state == gateway::FrameState::Incomplete) return c.framed + (at - c.inBegin);
            break;  // a bad header closes the client once framing reaches it
        }
        return std::nullopt;
    }

    void signal() {
        std::uint64_t one = 1;
        ssize_t n = ::write(wake_.get(), &one, sizeof one);
        (void)n;  // a full counter wakes the poll all the same
    }

    // With mutex_ held, after every change of jobs_.
    void countQueued() { activity_->queued.store(jobs_.size()); }

    // What the network thread holds, between two rounds of its poll.
    void countClients() {
        std::size_t withLine = 0;
        std::size_t readClosed = 0;
        for (const auto& [id, c] : clients_) {
            if (c.busy) ++withLine;
            if (c.readClosed) ++readClosed;
        }
        activity_->clients.store(clients_.size());
        activity_->withLine.store(withLine);
        activity_->readClosed.store(readClosed);
    }

    // ---- the line thread ----

    void lineLoop(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        for (;;) {
            jobReady_.wait(lock, stop, [this] { return !jobs_.empty(); });
            if (stop.stop_requested()) return;  // what is still queued is not sent
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            countQueued();
            lock.unlock();
            Bytes pdu = transact(job);
            lock.lock();
            done_.push_back({job.client, job.request.transaction, job.request.unit, std::move(pdu)});
            lock.unlock();
            signal();
            lock.lock();
        }
    }

    Bytes transact(const Job& job) {
        RawReply reply;  // LinkUnavailable unless the line answers
        try {
            // The line is held only for this one transaction.
            if (std::shared_ptr<RawLine> line = line_.lock())
                reply = line->transactFor(job.origin, job.request.unit, job.request.pdu);
        } catch (...) {
            reply = RawReply{};
        }
        return gateway::replyPdu(job.request.pdu, job.plan, reply);
    }

    // ---- the network thread ----

    void netLoop(std::stop_token stop) {
        std::stop_callback wakeOnStop(stop, [this] { signal(); });
        std::vector<pollfd> fds;
        std::vector<Client*> polled;
        auto restUntil = std::chrono::steady_clock::time_point::min();
        while (!stop.stop_requested()) {
            countClients();
            fds.clear();
            polled.clear();
            fds.push_back({wake_.get(), POLLIN, 0});
            const Clock::time_point now = Clock::now();
            bool listening = now >= restUntil;
            fds.push_back({listening ? listener_.get() : -1, POLLIN, 0});
            for (auto& [id, c] : clients_) {
                short events = 0;
                holdOrRead(c);
                if (!c.readClosed && !c.held) events |= POLLIN;
                if (c.pendingOut() > 0) events |= POLLOUT;
                fds.push_back({c.fd.get(), events, 0});
                polled.push_back(&c);
            }
            int rc = ::poll(fds.data(), fds.size(), pollTimeout(now, listening ? -1 : kAcceptRestMs));
            if (rc < 0) {
                if (errno == ENOMEM) std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptRestMs));
                continue;  // EINTR, or a shortage that passes
            }
            if (fds[0].revents) {
                std::uint64_t count;  // one read takes the whole count
                ssize_t n = ::read(wake_.get(), &count, sizeof count);
                (void)n;
                if (stop.stop_requested()) break;
                deliverReplies();
            }
            for (std::size_t i = 0; i < polled.size(); ++i) {
                Client& c = *polled[i];
                short ev = fds[i + 2].revents;
                if (c.closed || ev == 0) continue;
                if (ev & (POLLERR | POLLHUP | POLLNVAL)) {
                    // Reset, shut down both ways or timed out: nothing can be answered.
                    closeOnError(c, socketError(c.fd.get()));
                    continue;
                }
                if (ev & POLLOUT) serve(c);
                if (!c.closed && (ev & POLLIN)) readFrom(c);
            }
            closeLate(Clock::now());
            removeClosed();  // before accepting: a client that left frees its place at once
            if (fds[1].revents & POLLIN) {
                if (!acceptClients()) {
                    if (!resting_)
                        note(EventKind::Error, nullptr, "accept: " + std::string(std::strerror(errno)));
                    resting_ = true;
                    restUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAcceptRestMs);
                } else {
                    resting_ = false;
                }
            }
        }
        // Release: the listener first, so the port is free, then every client.
        listener_.reset();
        activity_->listening.store(false);
        {
            std::lock_guard lock(mutex_);
            jobs_.clear();
            countQueued();
        }
        for (auto& [id, c] : clients_) close(c, "the gateway stopped", EventReason::GatewayStopped);
        clients_.clear();
        countClients();
    }

    // An event of the client `c` (none: nullptr), with its number and address.
    void note(EventKind kind, const Client* c, std::string text, EventReason reason = EventReason::None) {
        policy_.events->record(kind, c ? c->origin.client : 0, c ? c->origin.peer.text() : std::string(),
                               std::move(text), reason);
    }

    // ---- the deadline of a request begun ----

    // A client whose read-ahead is full is not read, so the rest of its frame may be
    // waiting unread in its socket: its deadline is not looked at then. Once there is
    // room, the poll sees what waited before the deadline is looked at again.
    static void holdOrRead(Client& c) { c.held = c.pendingIn() >= kInputLimit; }

    // Whether the deadline of the frame `c` has begun runs: the gateway reads the client,
    // and the client may still send.
    static bool onTheClock(const Client& c) { return !c.closed && c.begunAt && !c.held && !c.readClosed; }

    // `idle` (-1: none), shortened to the first deadline of a begun frame.
    int pollTimeout(Clock::time_point now, int idle) const {
        std::optional<Clock::time_point> first;
        for (const auto& [id, c] : clients_)
            if (onTheClock(c) && (!first || c.begunSince < *first)) first = c.begunSince;
        if (!first) return idle;
        const auto left = *first + policy_.frameTimeOut - now;
        // Rounded up, so that the poll does not wake just before the deadline.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        const int due = static_cast<int>(std::clamp<std::int64_t>(ms, 0, kMaxFrameTimeOutMs));
        return idle < 0 ? due : std::min(idle, due);
    }

    // Closes every client whose begun frame is past its deadline.
    void closeLate(Clock::time_point now) {
        for (auto& [id, c] : clients_) {
            if (onTheClock(c) && now - c.begunSince >= policy_.frameTimeOut)
                close(c,
                      "frame deadline: its request was not whole " +
                          std::to_string(policy_.frameTimeOut.count()) + " ms after its first byte",
                      EventReason::FrameDeadline);
        }
    }

    // After bytes of `c` arrived at `now`: a frame begun where none was, or another than
    // before, starts its deadline.
    static void noteBegun(Client& c, Clock::time_point now) {
        const std::optional<std::uint64_t> begun = begunFrameOf(c);
        if (begun != c.begunAt) c.begunSince = now;
        c.begunAt = begun;
    }

    // The connection of `c` failed with `error` (the socket's or a call's errno).
    void closeOnError(Client& c, int error) {
        if (error == ETIMEDOUT) {
            // Keepalive probes unanswered, or data never acknowledged: the client is gone.
            close(c,
                  "keepalive time-out: nothing came back from the client for " +
                      std::to_string(kUserTimeoutMs / 1000) + " s",
                  EventReason::KeepaliveTimeout);
        } else if (error == 0 || error == ECONNRESET || error == EPIPE) {
            close(c, "the connection ended", EventReason::ConnectionEnded);  // reset or shut down both ways
        } else {
            close(c, std::strerror(error));  // the system's reason alone says it
        }
    }

    // Accepts what is waiting; a client beyond the limit is closed at once. Answers
    // false when the process has no descriptor left.
    bool acceptClients() {
        for (;;) {
            sockaddr_storage peer{};
            socklen_t peerSize = sizeof peer;
            UniqueFd fd(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &peerSize,
                                  SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return !(errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM);
            }
            const auto* address = reinterpret_cast<const sockaddr*>(&peer);
            if (!policy_.filter.admits(address)) {
                refuse(address, "not an allowed address", EventReason::NotAllowed);
                continue;  // closed at once
            }
            if (clients_.size() >= policy_.maxClients && !evictIdleClient()) {
                refuse(address, "every place is taken", EventReason::Full);
                continue;
            }
            setClientOptions(fd.get());
            const std::uint64_t id = activity_->accepted.fetch_add(1) + 1;
            Client& c = clients_[id];
            c.id = id;
            c.origin = {static_cast<std::int32_t>(id), TracePeer::of(reinterpret_cast<sockaddr*>(&peer))};
            c.fd = std::move(fd);
            c.lastActive = Clock::now();
            note(EventKind::ClientIn, &c, {});
        }
    }

    void refuse(const sockaddr* peer, const char* why, EventReason reason) {
        policy_.events->record(EventKind::ClientRefused, 0, TracePeer::of(peer).text(), why, reason);
    }

    // Every place is taken: an idle client gives up its place. Idle is a client with no
    // request with the line or waiting for it and no reply unsent (a whole request read is
    // framed at once otherwise); one with a frame begun and not whole is idle too, whatever
    // bytes trickle into it. Of these, the one whose frame was begun first goes (it is late
    // already: a frame comes in one go), else the one idle longest. False when no client
    // is idle.
    bool evictIdleClient() {
        Client* idlest = nullptr;
        const auto rank = [](const Client& c) {
            return std::pair(c.begunAt ? 0 : 1, c.begunAt ? c.begunSince : c.lastActive);
        };
        for (auto& [id, c] : clients_) {
            if (c.closed || c.busy || c.pendingOut() > 0) continue;
            if (!idlest || rank(c) < rank(*idlest)) idlest = &c;
        }
        if (!idlest) return false;
        close(*idlest, "its place went to a newcomer", EventReason::Evicted);
        removeClosed();
        return true;
    }

    void close(Client& c, std::string why, EventReason reason = EventReason::None) {
        if (c.closed) return;
        c.closed = true;
        c.fd.reset();
        note(EventKind::ClientOut, &c, std::move(why), reason);
        if (std::shared_ptr<RawLine> line = line_.lock()) line->clientGone(c.origin.client);
        if (c.busy) {
            // A request still waiting for the line is dropped; one in progress ends
            // normally and its reply is discarded.
            std::lock_guard lock(mutex_);
            std::erase_if(jobs_, [&](const Job& j) { return j.client == c.id; });
            countQueued();
        }
    }

    void removeClosed() {
        std::erase_if(clients_, [](const auto& entry) { return entry.second.closed; });
    }

    void readFrom(Client& c) {
        if (c.inBegin > 0) {
            std::memmove(c.in.data(), c.in.data() + c.inBegin, c.pendingIn());
            c.inEnd -= c.inBegin;
            c.inBegin = 0;
        }
        std::size_t room = c.in.size() - c.inEnd;
        if (room == 0) return;
        ssize_t n = ::recv(c.fd.get(), c.in.data() + c.inEnd, room, 0);
        if (n > 0) {
            c.inEnd += static_cast<std::size_t>(n);
            activity_->bytesIn.fetch_add(static_cast<std::uint64_t>(n));
            c.lastActive = Clock::now();
            noteBegun(c, c.lastActive);
            serve(c);
            return;
        }
        if (n == 0) {
            // The client sent all it will send: what it asked before is still answered,
            // and the connection closes once that is delivered.
            c.readClosed = true;
            serve(c);
            return;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) closeOnError(c, errno);
    }

    // A client that shut down its sending side is closed once nothing of it is left:
    // no request with the line or framed, no reply unsent.
    void closeIfDone(Client& c) {
        if (c.closed || !c.readClosed || c.busy || c.pendingOut() > 0) return;
        if (gateway::checkFrame(c.in.data() + c.inBegin, c.pendingIn()).state ==
            gateway::FrameState::Complete)
            return;
        close(c, "closed by the client", EventReason::ClosedByClient);
    }

    // Frames the client's requests while it has none with the line and its replies are
    // being taken, and sends what is ready.
    void serve(Client& c) {
        frameAndSend(c);
        closeIfDone(c);
    }

    void frameAndSend(Client& c) {
        for (;;) {
            while (!c.closed && !c.busy && c.pendingOut() < kOutputLimit) {
                const std::uint8_t* front = c.in.data() + c.inBegin;
                gateway::FrameCheck check = gateway::checkFrame(front, c.pendingIn());
                if (check.state == gateway::FrameState::Bad) {
                    close(c, "it sent what is not a Modbus TCP frame", EventReason::NotAFrame);
                    return;
                }
                if (check.state == gateway::FrameState::Incomplete) break;
                gateway::Request request = gateway::parseFrame(front, check.size);
                c.inBegin += check.size;
                c.framed += check.size;
                gateway::Plan plan = gateway::planRequest(request.unit, request.pdu, policy_.readOnly);
                if (!plan.forward) {
                    gateway::appendFrame(c.out, request.transaction, request.unit, plan.answer);
                    continue;
                }
                c.busy = true;
                {
                    std::lock_guard lock(mutex_);
                    jobs_.push_back({c.id, c.origin, std::move(request), std::move(plan)});
                    countQueued();
                }
                jobReady_.notify_one();
            }
            if (c.closed) return;
            bool wasFull = c.pendingOut() >= kOutputLimit;
            send(c);
            // Sending made room for the gateway's own answers to more requests.
            if (c.closed || c.busy || !wasFull || c.pendingOut() >= kOutputLimit) return;
        }
    }

    void send(Client& c) {
        while (c.pendingOut() > 0) {
            ssize_t n = ::send(c.fd.get(), c.out.data() + c.outStart, c.pendingOut(), MSG_NOSIGNAL);
            if (n > 0) {
                c.outStart += static_cast<std::size_t>(n);
                c.lastActive = Clock::now();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            closeOnError(c, n < 0 ? errno : 0);
            return;
        }
        if (c.outStart == c.out.size()) {
            c.out.clear();
            c.outStart = 0;
        } else if (c.outStart >= kOutputLimit) {
            c.out.erase(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(c.outStart));
            c.outStart = 0;
        }
    }

    void deliverReplies() {
        std::deque<Done> done;
        {
            std::lock_guard lock(mutex_);
            done.swap(done_);
        }
        for (Done& d : done) {
            auto it = clients_.find(d.client);
            if (it == clients_.end() || it->second.closed) continue;  // its client has gone
            Client& c = it->second;
            c.busy = false;
            gateway::appendFrame(c.out, d.transaction, d.unit, d.pdu);
            serve(c);
        }
    }

    std::weak_ptr<RawLine> line_;
    UniqueFd listener_;
    std::uint16_t port_;
    std::shared_ptr<GatewayActivity> activity_;
    const Policy policy_;
    UniqueFd wake_;

    // Owned by the network thread.
    std::unordered_map<std::uint64_t, Client> clients_;
    bool resting_ = false;  // accept failed for want of descriptors, and that was told

    // Shared by both threads.
    std::mutex mutex_;
    std::condition_variable_any jobReady_;
    std::deque<Job> jobs_;
    std::deque<Done> done_;

    // Last, so that everything above outlives them; stopped and joined in the reverse
    // order: the network thread first (the listener, then every client), then the line
    // thread, which finishes a transaction in progress.
    std::jthread lineThread_;
    std::jthread netThread_;
};

class GatewayObject : public automation::MemberTable {
  public:
    GatewayObject(std::weak_ptr<RawLine> line, std::shared_ptr<Events> events)
        : line_(std::move(line)), events_(events ? std::move(events) : std::make_shared<Events>()) {
        addProperty(
            "ServerAddress",
            [this] {
                std::lock_guard lock(mutex_);
                return automation::Variant(address_);
            },
            [this](const automation::Variant& v) {
                std::string text = v.toText();
                std::lock_guard lock(mutex_);
                address_ = std::move(text);
            });
        addProperty(
            "ServerPort",
            [this] {
                std::lock_guard lock(mutex_);
                // With port 0 the system chose one: answer the port in use.
                if (server_ && runningPort_ == "0")
                    return automation::Variant(automation::decimalText(server_->port()));
                return automation::Variant(port_);
            },
            [this](const automation::Variant& v) {
                std::string text = v.toText();
                std::lock_guard lock(mutex_);
                port_ = std::move(text);
            });
        addProperty(
            "AllowedClients",
            [this] {
                std::lock_guard lock(mutex_);
                return automation::Variant(allowed_);
            },
            [this](const automation::Variant& v) {
                std::string text = v.toText();
                std::string error;
                std::optional<ClientFilter> filter = ClientFilter::parse(text, error);
                if (!filter) throw automation::ComponentError("AllowedClients: " + error, EINVAL);
                std::lock_guard lock(mutex_);
                allowed_ = std::move(text);
                filter_ = std::move(*filter);
            });
        addProperty(
            "ReadOnly",
            [this] {
                std::lock_guard lock(mutex_);
                return automation::Variant(readOnly_);
            },
            [this](const automation::Variant& v) {
                const bool on = v.toBool();
                std::lock_guard lock(mutex_);
                readOnly_ = on;
            });
        addProperty(
            "MaxClients",
            [this] {
                std::lock_guard lock(mutex_);
                return automation::Variant(static_cast<std::int32_t>(maxClients_));
            },
            [this](const automation::Variant& v) {
                const std::int32_t n = v.toInt32();
                if (n < 1 || n > static_cast<std::int32_t>(kMaxClients))
                    throw automation::ComponentError(
                        "MaxClients " + std::to_string(n) + " is outside 1 to " + std::to_string(kMaxClients),
                        EINVAL);
                std::lock_guard lock(mutex_);
                maxClients_ = static_cast<std::size_t>(n);
            });
        addProperty(
            "FrameTimeOut",
            [this] {
                std::lock_guard lock(mutex_);
                return automation::Variant(static_cast<std::int32_t>(frameTimeOut_.count()));
            },
            [this](const automation::Variant& v) {
                const std::int32_t ms = v.toInt32();
                if (ms < kMinFrameTimeOutMs || ms > kMaxFrameTimeOutMs)
                    throw automation::ComponentError("FrameTimeOut " + std::to_string(ms) + " is outside " +
                                                         std::to_string(kMinFrameTimeOutMs) + " to " +
                                                         std::to_string(kMaxFrameTimeOutMs) + " ms",
                                                     EINVAL);
                std::lock_guard lock(mutex_);
                frameTimeOut_ = std::chrono::milliseconds(ms);
            });
        addMember("StartServer", [this](automation::InvokeKind, std::vector<automation::Variant>&) {
            start();
            return automation::Variant();
        });
    }

    ~GatewayObject() override {
        std::lock_guard lock(mutex_);
        server_.reset();
    }

    std::shared_ptr<const GatewayActivity> activity() const { return activity_; }

  private:
    void start() {
        std::lock_guard lock(mutex_);
        std::uint16_t port = parsePort(port_);
        const std::string policy = allowed_ + (readOnly_ ? "/ro/" : "/rw/") + std::to_string(maxClients_) +
                                   "/" + std::to_string(frameTimeOut_.count());
        if (server_) {
            // Already serving there, as asked.
            if (address_ == runningAddress_ && port_ == runningPort_ && policy == runningPolicy_) return;
            server_.reset();
        }
        UniqueFd listener = openListener(address_, port);
        server_ = std::make_unique<Server>(line_, std::move(listener), activity_,
                                           Policy{filter_, readOnly_, maxClients_, frameTimeOut_, events_});
        runningAddress_ = address_;
        runningPort_ = port_;
        runningPolicy_ = policy;
    }

    std::weak_ptr<RawLine> line_;
    std::mutex mutex_;
    std::string address_;
    std::string port_;
    std::string runningAddress_;
    std::string runningPort_;
    std::string allowed_;
    ClientFilter filter_;
    bool readOnly_ = false;
    std::size_t maxClients_ = kMaxClients;
    std::chrono::milliseconds frameTimeOut_{kFrameTimeOutMs};
    std::string runningPolicy_;
    const std::shared_ptr<Events> events_;
    std::unique_ptr<Server> server_;
    const std::shared_ptr<GatewayActivity> activity_ = std::make_shared<GatewayActivity>();
};

}  // namespace

automation::DispatchPtr createGateway(std::weak_ptr<RawLine> line, std::shared_ptr<Events> events) {
    return std::make_shared<GatewayObject>(std::move(line), std::move(events));
}

std::shared_ptr<const GatewayActivity> activityOf(const automation::DispatchPtr& gateway) {
    auto* object = dynamic_cast<const GatewayObject*>(gateway.get());
    return object ? object->activity() : nullptr;
}

}  // namespace modbussrv
