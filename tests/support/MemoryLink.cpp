#include "MemoryLink.h"

#include <algorithm>
#include <cerrno>

namespace testsupport {

std::vector<SentRequest> Wire::requests() const {
    Guard lock(*this);
    return sent_;
}

int Wire::requestCount() const {
    Guard lock(*this);
    return count_;
}

Micros Wire::now() const {
    Guard lock(*this);
    return clock_;
}

void Wire::advance(Micros span) {
    Guard lock(*this);
    clock_ += span;
}

void Wire::inject(Micros delay, Bytes bytes) {
    Guard lock(*this);
    pending_.emplace(clock_ + delay, std::move(bytes));
}

MemoryLink::MemoryLink(std::shared_ptr<Wire> wire, Framing framing)
    : wire_(std::move(wire)), framing_(framing) {
    name_ = framing == Framing::Rtu ? "Com1 (memory)" : "TCPIP: memory";
}

bool MemoryLink::open(int, modbussrv::Failure&) {
    open_ = true;
    return true;
}

Micros MemoryLink::now() {
    return wire_->now();
}

modbussrv::Link::Wait MemoryLink::waitReadable(Micros until, modbussrv::Failure&) {
    Wire::Guard lock(*wire_);
    if (wire_->hungUp_) return Wait::HungUp;
    if (!wire_->pending_.empty() && wire_->pending_.begin()->first <= std::max(until, wire_->clock_)) {
        wire_->clock_ = std::max(wire_->clock_, wire_->pending_.begin()->first);
        return Wait::Readable;
    }
    wire_->clock_ = std::max(wire_->clock_, until);
    return Wait::TimedOut;
}

// Every frame that has arrived by now, whole: a slave writes a frame in one go.
int MemoryLink::read(std::uint8_t* data, int size, modbussrv::Failure&) {
    Wire::Guard lock(*wire_);
    int n = 0;
    auto& pending = wire_->pending_;
    while (!pending.empty() && pending.begin()->first <= wire_->clock_) {
        Bytes& bytes = pending.begin()->second;
        const int take = std::min<int>(size - n, static_cast<int>(bytes.size()));
        std::copy_n(bytes.begin(), take, data + n);
        n += take;
        if (take < static_cast<int>(bytes.size())) {
            bytes.erase(bytes.begin(), bytes.begin() + take);
            break;
        }
        pending.erase(pending.begin());
    }
    return n;
}

bool MemoryLink::write(const std::uint8_t* data, int size, modbussrv::Failure&) {
    request_.assign(data, data + size);
    const Bytes& request = request_;
    int index = 0;
    Micros at = 0;
    {
        Wire::Guard lock(*wire_);
        at = wire_->clock_;
        index = wire_->count_++;
        if (wire_->shared_) wire_->sent_.push_back({at, request});
    }
    // The script runs unlocked: the line calls one link operation at a time.
    std::vector<Arrival> answers =
        wire_->script_ ? wire_->script_(request, index, at) : std::vector<Arrival>{};
    Wire::Guard lock(*wire_);
    for (Arrival& a : answers) wire_->pending_.emplace(at + a.delay, std::move(a.bytes));
    return true;
}

}  // namespace testsupport
