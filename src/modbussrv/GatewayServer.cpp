// The gateway server's two threads: the line thread that makes the transactions one at a
// time, and the network thread that polls the listener and the clients; and the deadline
// of a request begun.
#include "GatewayServer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace modbussrv::gatewaynet {

std::optional<std::uint64_t> Server::begunFrameOf(const Client& c) {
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

void Server::signal() {
    std::uint64_t one = 1;
    ssize_t n = ::write(wake_.get(), &one, sizeof one);
    (void)n;  // a full counter wakes the poll all the same
}

void Server::countClients() {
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

void Server::lineLoop(std::stop_token stop) {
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

Bytes Server::transact(const Job& job) {
    Outcome outcome;  // Unavailable unless the line answers
    try {
        // The line is held only for this one transaction.
        if (std::shared_ptr<RawLine> line = line_.lock())
            outcome = line->exchange({.origin = job.origin}, job.request.unit, job.request.pdu);
    } catch (...) {
        outcome = Outcome{};
    }
    return gateway::replyPdu(job.request.pdu, job.plan, outcome);
}

void Server::netLoop(std::stop_token stop) {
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

void Server::note(EventKind kind, const Client* c, std::string text, EventReason reason) {
    policy_.events->record(kind, c ? c->origin.client : 0, c ? c->origin.peer.text() : std::string(),
                           std::move(text), reason);
}

int Server::pollTimeout(Clock::time_point now, int idle) const {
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

void Server::closeLate(Clock::time_point now) {
    for (auto& [id, c] : clients_) {
        if (onTheClock(c) && now - c.begunSince >= policy_.frameTimeOut)
            close(c,
                  "frame deadline: its request was not whole " +
                      std::to_string(policy_.frameTimeOut.count()) + " ms after its first byte",
                  EventReason::FrameDeadline);
    }
}

void Server::noteBegun(Client& c, Clock::time_point now) {
    const std::optional<std::uint64_t> begun = begunFrameOf(c);
    if (begun != c.begunAt) c.begunSince = now;
    c.begunAt = begun;
}

void Server::closeOnError(Client& c, int error) {
    if (error == ETIMEDOUT) {
        // Keepalive probes unanswered, or data never acknowledged: the client is gone.
        close(c,
              "keepalive time-out: nothing came back from the client for " +
                  std::to_string(wire::kKeepalive.userTimeoutMs / 1000) + " s",
              EventReason::KeepaliveTimeout);
    } else if (error == 0 || error == ECONNRESET || error == EPIPE) {
        close(c, "the connection ended", EventReason::ConnectionEnded);  // reset or shut down both ways
    } else {
        close(c, std::strerror(error));  // the system's reason alone says it
    }
}

}  // namespace modbussrv::gatewaynet
