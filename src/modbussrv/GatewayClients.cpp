// A gateway client's life on the network thread: accepted (or refused, or given the
// place of an idle one), read, its requests framed and queued for the line, answered,
// and closed.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "GatewayServer.h"

namespace modbussrv::gatewaynet {

bool Server::acceptClients() {
    // Takes every pending connection in turn and leaves only when accept4 fails. EINTR and
    // ECONNABORTED retry; EMFILE, ENFILE, ENOBUFS and ENOMEM answer false, and any other error
    // answers true.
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
        // Only a full gateway tries eviction, and eviction erases the closed entry, so the map
        // shrinks below maxClients before the newcomer is added.
        if (clients_.size() >= policy_.maxClients && !evictIdleClient()) {
            refuse(address, "every place is taken", EventReason::Full);
            continue;
        }
        setClientOptions(fd.get());
        // fetch_add answers the old count, so the first client is number 1 and 0 stays free for
        // "none"; numbers go on across restarts because the activity object is shared.
        const std::uint64_t id = activity_->accepted.fetch_add(1) + 1;
        Client& c = clients_[id];
        c.id = id;
        c.origin = {static_cast<std::int32_t>(id), TracePeer::of(reinterpret_cast<sockaddr*>(&peer))};
        c.fd = std::move(fd);
        c.lastActive = Clock::now();
        note(EventKind::ClientIn, &c, {});
    }
}

void Server::refuse(const sockaddr* peer, const char* why, EventReason reason) {
    policy_.events->record(EventKind::ClientRefused, 0, TracePeer::of(peer).text(), why, reason);
}

bool Server::evictIdleClient() {
    Client* idlest = nullptr;
    // Clients with a request begun but not whole rank first, oldest begunSince first, then the
    // others by oldest lastActive. A client idle for 10 s therefore loses its place after one that
    // began a partial frame 1 s ago, since 0 sorts before 1.
    const auto rank = [](const Client& c) {
        return std::pair(c.begunAt ? 0 : 1, c.begunAt ? c.begunSince : c.lastActive);
    };
    for (auto& [id, c] : clients_) {
        // A client with a request on or for the line, or with reply bytes unsent, is never chosen.
        if (c.closed || c.busy || c.pendingOut() > 0) continue;
        if (!idlest || rank(c) < rank(*idlest)) idlest = &c;
    }
    if (!idlest) return false;
    close(*idlest, "its place went to a newcomer", EventReason::Evicted);
    removeClosed();
    return true;
}

void Server::close(Client& c, std::string why, EventReason reason) {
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

void Server::removeClosed() {
    std::erase_if(clients_, [](const auto& entry) { return entry.second.closed; });
}

void Server::readFrom(Client& c) {
    // Unread bytes move to the front before each recv, so all the buffer beyond them is room:
    // inBegin 12 and inEnd 20 become 0 and 8.
    if (c.inBegin > 0) {
        std::memmove(c.in.data(), c.in.data() + c.inBegin, c.pendingIn());
        c.inEnd -= c.inBegin;
        c.inBegin = 0;
    }
    std::size_t room = c.in.size() - c.inEnd;
    // A full buffer is not read; the bytes wait in the socket until frameAndSend takes frames off
    // the front.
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

void Server::closeIfDone(Client& c) {
    if (c.closed || !c.readClosed || c.busy || c.pendingOut() > 0) return;
    // A whole request still in the buffer keeps the connection open so it is still answered; only
    // a partial one is given up.
    if (gateway::checkFrame(c.in.data() + c.inBegin, c.pendingIn()).state == gateway::FrameState::Complete)
        return;
    close(c, "closed by the client", EventReason::ClosedByClient);
}

void Server::serve(Client& c) {
    frameAndSend(c);
    closeIfDone(c);
}

void Server::frameAndSend(Client& c) {
    for (;;) {
        // At most one request per client is with the line, and framing stops while kOutputLimit
        // bytes of replies wait, so a client that does not read cannot grow its output without
        // limit.
        while (!c.closed && !c.busy && c.pendingOut() < kOutputLimit) {
            const std::uint8_t* front = c.in.data() + c.inBegin;
            gateway::FrameCheck check = gateway::checkFrame(front, c.pendingIn());
            // A bad header leaves no way to find the next frame, so the connection goes.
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
            // busy is set before the job is queued and is cleared only in deliverReplies, so each
            // client's replies go out in request order.
            c.busy = true;
            {
                std::lock_guard lock(mutex_);
                jobs_.push_back({c.id, c.origin, std::move(request), std::move(plan)});
                countQueued();
            }
            jobReady_.notify_one();
        }
        if (c.closed) return;
        // Only when output was at the limit and send brought it below does the loop frame the
        // requests it had held back; otherwise one pass is all.
        bool wasFull = c.pendingOut() >= kOutputLimit;
        send(c);
        // Sending made room for the gateway's own answers to more requests.
        if (c.closed || c.busy || !wasFull || c.pendingOut() >= kOutputLimit) return;
    }
}

void Server::send(Client& c) {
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
    // A fully sent buffer is emptied; a partly sent one is compacted only once kOutputLimit bytes
    // have gone, so small sends move no bytes.
    if (c.outStart == c.out.size()) {
        c.out.clear();
        c.outStart = 0;
    } else if (c.outStart >= kOutputLimit) {
        c.out.erase(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(c.outStart));
        c.outStart = 0;
    }
}

void Server::deliverReplies() {
    std::deque<Done> done;
    {
        std::lock_guard lock(mutex_);
        // Swapping under the lock takes every finished job at once, and the replies are then
        // framed and sent without holding mutex_.
        done.swap(done_);
    }
    for (Done& d : done) {
        auto it = clients_.find(d.client);
        if (it == clients_.end() || it->second.closed) continue;  // its client has gone
        Client& c = it->second;
        // Clearing busy lets serve frame the client's next buffered request once this reply is
        // appended.
        c.busy = false;
        gateway::appendFrame(c.out, d.transaction, d.unit, d.pdu);
        serve(c);
    }
}

}  // namespace modbussrv::gatewaynet
