#pragma once
// The gateway's server: its listener, its clients and the line, on two threads of its own.
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "ClientFilter.h"
#include "Events.h"
#include "Gateway.h"
#include "GatewayFrame.h"
#include "GatewaySocket.h"
#include "RawLine.h"
#include "Trace.h"
#include "automation/Error.h"
#include "wire/Tcp.h"
#include "wire/UniqueFd.h"

namespace modbussrv::gatewaynet {

using gateway::Bytes;
using wire::UniqueFd;

inline constexpr std::size_t kMaxClients = wire::kMaxTcpClients;
// Per client: what is read ahead while a request waits for the line, and replies not
// yet taken by the client. Beyond these the client is simply not read any further.
inline constexpr std::size_t kInputLimit = 4 * gateway::kMaxFrame;
inline constexpr std::size_t kOutputLimit = 4 * gateway::kMaxFrame;
// When accept fails for want of descriptors, the listener rests this long.
inline constexpr int kAcceptRestMs = 100;
// A request begun must be whole this long after its first byte (by default; "FrameTimeOut"
// sets it), else its client is closed: a client's frame comes in one go, and one that
// does not cannot hold a place with a few bytes.
inline constexpr int kFrameTimeOutMs = 2000;
inline constexpr int kMinFrameTimeOutMs = 100;
inline constexpr int kMaxFrameTimeOutMs = 60000;

using Clock = std::chrono::steady_clock;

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
    static std::optional<std::uint64_t> begunFrameOf(const Client& c);

    void signal();

    // With mutex_ held, after every change of jobs_.
    void countQueued() { activity_->queued.store(jobs_.size()); }

    // What the network thread holds, between two rounds of its poll.
    void countClients();

    // ---- the line thread ----

    void lineLoop(std::stop_token stop);

    Bytes transact(const Job& job);

    // ---- the network thread ----

    void netLoop(std::stop_token stop);

    // An event of the client `c` (none: nullptr), with its number and address.
    void note(EventKind kind, const Client* c, std::string text, EventReason reason = EventReason::None);

    // ---- the deadline of a request begun ----

    // A client whose read-ahead is full is not read, so the rest of its frame may be
    // waiting unread in its socket: its deadline is not looked at then. Once there is
    // room, the poll sees what waited before the deadline is looked at again.
    static void holdOrRead(Client& c) { c.held = c.pendingIn() >= kInputLimit; }

    // Whether the deadline of the frame `c` has begun runs: the gateway reads the client,
    // and the client may still send.
    static bool onTheClock(const Client& c) { return !c.closed && c.begunAt && !c.held && !c.readClosed; }

    // `idle` (-1: none), shortened to the first deadline of a begun frame.
    int pollTimeout(Clock::time_point now, int idle) const;

    // Closes every client whose begun frame is past its deadline.
    void closeLate(Clock::time_point now);

    // After bytes of `c` arrived at `now`: a frame begun where none was, or another than
    // before, starts its deadline.
    static void noteBegun(Client& c, Clock::time_point now);

    // The connection of `c` failed with `error` (the socket's or a call's errno).
    void closeOnError(Client& c, int error);

    // Accepts what is waiting; a client beyond the limit is closed at once. Answers
    // false when the process has no descriptor left.
    bool acceptClients();

    void refuse(const sockaddr* peer, const char* why, EventReason reason);

    // Every place is taken: an idle client gives up its place. Idle is a client with no
    // request with the line or waiting for it and no reply unsent (a whole request read is
    // framed at once otherwise); one with a frame begun and not whole is idle too, whatever
    // bytes trickle into it. Of these, the one whose frame was begun first goes (it is late
    // already: a frame comes in one go), else the one idle longest. False when no client
    // is idle.
    bool evictIdleClient();

    void close(Client& c, std::string why, EventReason reason = EventReason::None);

    void removeClosed();

    void readFrom(Client& c);

    // A client that shut down its sending side is closed once nothing of it is left:
    // no request with the line or framed, no reply unsent.
    void closeIfDone(Client& c);

    // Frames the client's requests while it has none with the line and its replies are
    // being taken, and sends what is ready.
    void serve(Client& c);

    void frameAndSend(Client& c);

    void send(Client& c);

    void deliverReplies();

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

}  // namespace modbussrv::gatewaynet
