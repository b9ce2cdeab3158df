#pragma once
// A stand-in for a serial device server's network side, between a master and an RTU
// slave over TCP (krv-sim --rtu-tcp): it passes the master's bytes on as they come, and
// delivers each whole RTU answer of the slave as the test's shaper says: in pieces at
// chosen points, some milliseconds apart, or joined with other frames in one segment.
// It can also drop the connection and refuse new ones for a while (the device server
// restarting). Loopback only.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "wire/UniqueFd.h"

namespace testsupport {

class SegmentRelay {
  public:
    using Bytes = std::vector<std::uint8_t>;
    struct Piece {
        Bytes bytes;
        std::chrono::milliseconds before{0};  // the pause before it is sent
    };
    // The segments to send for one whole answer of the slave.
    using Shaper = std::function<std::vector<Piece>(const Bytes& answer)>;

    // Listens on 127.0.0.1 (a free port); the slave is at 127.0.0.1:`slavePort`.
    explicit SegmentRelay(int slavePort);
    ~SegmentRelay();
    SegmentRelay(const SegmentRelay&) = delete;
    SegmentRelay& operator=(const SegmentRelay&) = delete;

    int port() const { return port_; }
    void shape(Shaper shaper);
    // Closes the master's connection and the listener: connects are refused until restore().
    void drop();
    // Listens again on the same port.
    void restore();
    // How many connections from the master it has taken so far.
    int connections() const { return connections_.load(); }
    // The lengths of the segments sent to the master, in order.
    std::vector<std::size_t> sentSegments();

  private:
    void run();
    void listenOn();
    void closeConnection();
    void relayAnswers(const Bytes& from);

    int slavePort_;
    int port_ = 0;
    std::mutex mutex_;
    Shaper shaper_;
    wire::UniqueFd listener_, master_, slave_;
    wire::UniqueFd wake_[2];
    Bytes pending_;  // bytes of the slave's answer not yet whole
    std::vector<std::size_t> sent_;
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The length of the RTU answer at the start of `b` (a read's byte count, a write's
// echo, an exception), or 0 while too little has come to tell.
std::size_t rtuAnswerLength(const std::vector<std::uint8_t>& b);

}  // namespace testsupport
