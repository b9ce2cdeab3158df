/*
 * Runs component calls one at a time on a thread of their own. submit appends a request to queue_
 * and wakes run. run takes the oldest request under mutex_, performs it with the lock released,
 * and appends the result to answers_, which take then swaps out whole. perform maps a Request onto
 * one member of the link's dispatch object and turns any exception into an Answer that is not ok.
 */
#include "Worker.h"

#include <QCoreApplication>
#include <chrono>
#include <exception>

#include "automation/Dispatch.h"
#include "automation/Error.h"

namespace explorer {

namespace {

using automation::InvokeKind;
using automation::Variant;

// Names the component member called for each kind of request; the empty name is reached only by a
// value outside the enum.
const char* memberOf(Request::Kind kind) {
    switch (kind) {
        case Request::Kind::Read:
            return "ExplorerRead";
        case Request::Kind::WriteCoil:
            return "ExplorerWriteCoil";
        case Request::Kind::WriteRegister:
            return "ExplorerWriteRegister";
        case Request::Kind::WriteCoils:
            return "ExplorerWriteCoils";
        case Request::Kind::WriteRegisters:
            return "ExplorerWriteRegisters";
        case Request::Kind::Probe:
            return "ExplorerProbe";
    }
    return "";
}

Variant arrayOf(const std::vector<std::int32_t>& values) {
    std::vector<Variant> elements;
    elements.reserve(values.size());
    for (std::int32_t v : values) elements.emplace_back(v);
    return Variant(std::move(elements));
}

}  // namespace

QString misshapen(int got, int asked) {
    return QCoreApplication::translate("explorer::Worker", "The answer holds %1 values, not the %2 asked for")
        .arg(got)
        .arg(asked);
}

// thread_ is declared last, so the mutex, queue and flags that run uses are constructed before the
// thread starts.
Worker::Worker() : thread_([this] { run(); }) {}

Worker::~Worker() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that run's wait sees it; a call already under way still finishes
        // and stores its answer before run returns, and join waits for that.
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void Worker::submit(Request request) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(request));
    }
    wake_.notify_one();
}

void Worker::discard(const std::function<bool(const Request&)>& drop) {
    std::lock_guard lock(mutex_);
    std::erase_if(queue_, drop);
}

std::vector<Answer> Worker::take() {
    std::lock_guard lock(mutex_);
    std::vector<Answer> taken;
    taken.swap(answers_);
    return taken;
}

int Worker::pending() const {
    std::lock_guard lock(mutex_);
    // busy_ counts the request taken off the queue but not yet answered; it is cleared in the same
    // locked step that stores the answer, so the total never dips in between.
    return static_cast<int>(queue_.size() + answers_.size()) + busy_;
}

void Worker::run() {
    for (;;) {
        Request request;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            request = std::move(queue_.front());
            queue_.pop_front();
            busy_ = 1;
        }
        // The call runs without the lock, so submit, discard, take and pending are not held up
        // while it blocks.
        Answer answer = perform(request);
        std::lock_guard lock(mutex_);
        busy_ = 0;
        answers_.push_back(std::move(answer));
    }
}

Answer Worker::perform(const Request& request) {
    Answer answer;
    answer.request = request;
    const auto started = std::chrono::steady_clock::now();
    try {
        // lock() yields null once the link has been released; otherwise the object is kept alive
        // only for this call.
        const automation::DispatchPtr object = request.link.lock();
        if (!object) throw automation::Error("The link is closed");
        const Variant link(object);
        const Variant timeout(static_cast<std::int32_t>(request.timeoutMs));
        const Variant attempts(static_cast<std::int32_t>(request.attempts));
        const Variant unit(static_cast<std::int32_t>(request.unit));
        const Variant address(static_cast<std::int32_t>(request.address));
        const char* member = memberOf(request.kind);
        switch (request.kind) {
            case Request::Kind::Read: {
                Variant values;
                automation::invoke(
                    link, member, InvokeKind::Get,
                    automation::arguments(Variant(static_cast<std::int32_t>(request.function)), unit, address,
                                          Variant(static_cast<std::int32_t>(request.count)),
                                          Variant::ref(values), timeout, attempts));
                const Variant& got = values.deref();
                // A reply that is not an array counts as zero values, so it fails the check below
                // unless none were asked for.
                const int n =
                    got.valueKind() == Variant::Kind::Array ? static_cast<int>(got.elements().size()) : 0;
                // Each read is checked against what it asked for: a read never shows
                // values of another length (another request's answer) as its own.
                if (n != request.count) throw automation::Error(misshapen(n, request.count).toStdString());
                for (const Variant& v : got.elements()) answer.values.push_back(v.toInt32());
                break;
            }
            case Request::Kind::WriteCoil:
            case Request::Kind::WriteRegister:
                automation::invoke(
                    link, member, InvokeKind::Get,
                    automation::arguments(unit, address, Variant(request.values.at(0)), timeout, attempts));
                break;
            case Request::Kind::WriteCoils:
            case Request::Kind::WriteRegisters:
                automation::invoke(
                    link, member, InvokeKind::Get,
                    automation::arguments(unit, address, arrayOf(request.values), timeout, attempts));
                break;
            case Request::Kind::Probe: {
                const Variant got = automation::invoke(
                    link, member, InvokeKind::Get,
                    automation::arguments(unit, Variant(static_cast<std::int32_t>(request.function)), address,
                                          timeout));
                // A probe's reply is read as four elements: presence, exception code, answer time
                // in microseconds, and a detail text.
                answer.presence = got.element(0).toInt32();
                answer.exceptionCode = got.element(1).toInt32();
                answer.answerMicros = got.element(2).toInt64();
                answer.detail = QString::fromStdString(got.element(3).toText());
                break;
            }
        }
        answer.ok = true;
    } catch (const automation::ComponentError& e) {
        // The component's own error keeps its code in answer.code; any other exception leaves the
        // code at 0 and uses its what() text.
        answer.error = QString::fromStdString(automation::cleanComponentMessage(e.what(), e.code()));
        answer.code = e.code();
    } catch (const std::exception& e) {
        answer.error = QString::fromStdString(e.what());
    }
    // Measured on success and failure alike.
    answer.elapsedMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
            .count();
    return answer;
}

}  // namespace explorer
