#pragma once
// The explorer's calls to the component, on a thread of their own. A component call blocks
// its caller until the answer or the time-out, so none is made on the window's thread:
// the window hands a request over and goes on, and takes the answers when they are there. One request at a
// time, in the order given; the component's fair lock puts each between the station's and the gateway's
// transactions.
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "automation/Variant.h"

namespace explorer {

struct Request {
    enum class Kind { Read, WriteCoil, WriteRegister, WriteCoils, WriteRegisters, Probe };
    Kind kind = Kind::Read;
    std::uint64_t tag = 0;  // the caller's, handed back with the answer
    int unit = 1;
    int function = 3;  // 1..4 for reads and probes
    int address = 0;
    int count = 1;                     // of a read
    std::vector<std::int32_t> values;  // of a write
    int timeoutMs = 1000;
    int attempts = 1;
    // The link's object, held weakly: a queued request keeps no released link (and its
    // port) alive; the call holds it only while it runs.
    std::weak_ptr<automation::Dispatch> link;
};

struct Answer {
    Request request;
    bool ok = false;
    QString error;  // the component's words when not ok
    std::int32_t code = 0;
    std::vector<std::int32_t> values;  // of a read: `count` of them
    std::int64_t elapsedMicros = 0;    // the call's whole time, waiting for the line included
    // Of a probe: 1 answered, 2 answered with its own exception, 0 absent.
    int presence = 0;
    int exceptionCode = 0;
    std::int64_t answerMicros = 0;
    QString detail;
};

// The words of the answer when a call fails: the component's, or a misshapen answer named.
QString misshapen(int got, int asked);

class Worker {
  public:
    Worker();
    // Waits for the call under way (at most its time-out times its attempts); requests not
    // yet begun are dropped.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void submit(Request request);
    // Drops the requests not yet begun for which `drop` holds.
    void discard(const std::function<bool(const Request&)>& drop);
    // The answers that came since the last call, oldest first. The window takes them on its
    // own thread: nothing of Qt crosses between the threads, only this queue under its lock.
    std::vector<Answer> take();
    // Requests waiting or under way, and answers not yet taken.
    int pending() const;

  private:
    void run();
    Answer perform(const Request& request);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Request> queue_;
    std::vector<Answer> answers_;
    int busy_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace explorer
