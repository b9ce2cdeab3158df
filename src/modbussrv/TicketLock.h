#pragma once
// A fair lock: threads get in strictly in the order they asked (first come, first
// served), so a busy gateway cannot starve the polling transactions or the other way
// round. Meets BasicLockable, for std::lock_guard and std::unique_lock.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace modbussrv {

class TicketLock {
  public:
    void lock() {
        std::unique_lock guard(mutex_);
        const std::uint64_t ticket = next_++;
        turn_.wait(guard, [&] { return serving_ == ticket; });
    }
    void unlock() {
        {
            std::lock_guard guard(mutex_);
            ++serving_;
        }
        turn_.notify_all();
    }

    // Holders and waiters: the tickets given out and not yet returned.
    std::uint64_t queued() {
        std::lock_guard guard(mutex_);
        return next_ - serving_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace modbussrv
