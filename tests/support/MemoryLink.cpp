#include "MemoryLink.h"

#include <algorithm>
#include <cerrno>


namespace testsupport {

std::vector<SentRequest> Wire::requests() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

Micros Wire::now() const {
    std::lock_guard lock(mutex_);
    return clock_;
}

void Wire::advance(Micros span) {
    std::lock_guard lock(mutex_);
    clock_ += span;
}

void Wire::inject(Micros delay, Bytes bytes) {
    std::lock_guard lock(mutex_);
    pending_.emplace(clock_ + delay, std::move(bytes));
}

MemoryLink::MemoryLink(std::shared_ptr<Wire> wire, Framing framing) : wire_(std::move(wire)), framing_(framing) {
    name_ = framing == Framing::Rtu ? "Com1 (memory)" : "TCPIP: memory";
}

bool MemoryLink::open(int, modbussrv::Failure&) {
    open_ = true;
    return true;
}

Micros MemoryLink::now() {
    return wire_->now();
}

modbussrv::Link::Wait MemoryLink::waitReadable(Micros until, int&) {
    std::lock_guard lock(wire_->mutex_);
    if (wire_->hungUp_) return Wait::HungUp;
    if (!wire_->pending_.empty() && wire_->pending_.begin()->first <= std::max(until, wire_->clock_)) {
        wire_->clock_ = std::max(wire_->clock_, wire_->pending_.begin()->first);
        return Wait::Readable;
    }
    wire_->clock_ = std::max(wire_->clock_, until);
    return Wait::TimedOut;
}

// Every frame that has arrived by now, whole: a slave writes a frame in one go.
int MemoryLink::read(std::uint8_t* data, int size, int&) {
    std::lock_guard lock(wire_->mutex_);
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

int MemoryLink::write(const std::uint8_t* data, int size) {
    Bytes request(data, data + size);
    Script script;
    int index = 0;
    Micros at = 0;
    {
        std::lock_guard lock(wire_->mutex_);
        at = wire_->clock_;
        index = static_cast<int>(wire_->sent_.size());
        wire_->sent_.push_back({at, request});
        script = wire_->script_;
    }
    std::vector<Arrival> answers = script ? script(request, index, at) : std::vector<Arrival>{};
    std::lock_guard lock(wire_->mutex_);
    for (Arrival& a : answers) wire_->pending_.emplace(at + a.delay, std::move(a.bytes));
    return 0;
}

}  // namespace testsupport
