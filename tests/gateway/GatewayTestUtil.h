#pragma once
// Helpers of the gateway tests: a raw Modbus TCP client that sends any bytes, lines
// that answer from a script, the gateway's start through its automation members, and
// waiting for a state of the gateway.
#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "automation/Dispatch.h"
#include "automation/Variant.h"
#include "modbussrv/Gateway.h"
#include "modbussrv/RawLine.h"
#include "wire/ExceptionCodes.h"
#include "wire/ModbusContext.h"
#include "wire/UniqueFd.h"

namespace gwtest {

using Bytes = std::vector<std::uint8_t>;
using modbussrv::Outcome;
using modbussrv::RawLine;
using Clock = std::chrono::steady_clock;
namespace code = wire::exception;

inline Bytes readRequest(std::uint16_t addr, std::uint16_t count, std::uint8_t fc = 0x03) {
    return {fc, std::uint8_t(addr >> 8), std::uint8_t(addr), std::uint8_t(count >> 8), std::uint8_t(count)};
}

inline Bytes frame(std::uint16_t tid, std::uint8_t unit, const Bytes& pdu) {
    // Made at its full size and filled in: GCC 12 at -O3 reports a false -Warray-bounds for
    // an insert that grows a vector made from an initializer list.
    Bytes out(7 + pdu.size());
    out[0] = std::uint8_t(tid >> 8);
    out[1] = std::uint8_t(tid);
    out[4] = std::uint8_t((pdu.size() + 1) >> 8);
    out[5] = std::uint8_t(pdu.size() + 1);
    out[6] = unit;
    std::copy(pdu.begin(), pdu.end(), out.begin() + 7);
    return out;
}

struct Frame {
    std::uint16_t tid = 0;
    std::uint16_t protocol = 0;
    std::uint16_t length = 0;
    std::uint8_t unit = 0;
    Bytes pdu;
};

// A plain TCP client that sends whatever it is given and reads reply frames.
class RawClient {
  public:
    // `from`: the local address to connect from (another loopback address), or the system's choice.
    explicit RawClient(std::uint16_t port, const char* host = "127.0.0.1", const char* from = nullptr) {
        fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
        }
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, host, &sa.sin_addr);
        connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        int on = 1;
        ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_.get(); }
    void close() { fd_.reset(); }

    bool send(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The next reply frame, or nothing after `timeoutMs` or when the connection ends.
    std::optional<Frame> readFrame(int timeoutMs = 3000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (buf_.size() >= 6) {
                std::size_t length = (std::size_t(buf_[4]) << 8) | buf_[5];
                if (buf_.size() >= 6 + length && length >= 1) {
                    Frame f;
                    f.tid = std::uint16_t((buf_[0] << 8) | buf_[1]);
                    f.protocol = std::uint16_t((buf_[2] << 8) | buf_[3]);
                    f.length = std::uint16_t(length);
                    f.unit = buf_[6];
                    f.pdu.assign(buf_.begin() + 7, buf_.begin() + 6 + std::ptrdiff_t(length));
                    buf_.erase(buf_.begin(), buf_.begin() + 6 + std::ptrdiff_t(length));
                    return f;
                }
            }
            if (!fill(deadline)) return std::nullopt;
        }
    }

    // True when the peer closes (or resets) the connection within `timeoutMs`;
    // anything received before is dropped.
    bool closedByPeer(int timeoutMs = 3000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int left =
                int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, left < 0 ? 0 : left) <= 0) return false;
            std::uint8_t tmp[512];
            ssize_t n = ::recv(fd_.get(), tmp, sizeof tmp, 0);
            if (n == 0) return true;
            if (n < 0) return errno == ECONNRESET || errno == EPIPE;
        }
    }

    // A transaction: sends a request and reads its reply.
    std::optional<Frame> ask(std::uint16_t tid, std::uint8_t unit, const Bytes& pdu, int timeoutMs = 3000) {
        if (!send(frame(tid, unit, pdu))) return std::nullopt;
        return readFrame(timeoutMs);
    }

  private:
    bool fill(Clock::time_point deadline) {
        int left =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left < 0) return false;
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, left) <= 0) return false;
        std::uint8_t tmp[1024];
        ssize_t n = ::recv(fd_.get(), tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf_.insert(buf_.end(), tmp, tmp + n);
        return true;
    }

    wire::UniqueFd fd_;
    bool connected_ = false;
    Bytes buf_;
};

// The value a fake slave holds in a register: different for every unit and address.
inline std::uint16_t fakeValue(std::uint8_t unit, std::uint16_t addr) {
    return std::uint16_t((unit * 7919u + addr * 31u) & 0xFFFF);
}

// A line whose slaves hold fakeValue() in every register (read with 0x03 and 0x04)
// and take writes of single registers. Units listed in `silent` never answer. Every
// transaction is recorded; transactions are serialised as on a real line.
class FakeLine : public RawLine {
  public:
    struct Call {
        std::uint8_t unit;
        Bytes pdu;
    };

    Outcome exchange(const modbussrv::Call&, std::uint8_t unit, const Bytes& pdu) override {
        std::lock_guard line(lineMutex_);
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({unit, pdu});
        }
        cv_.notify_all();
        if (before) before(unit, pdu);
        if (script) return script(unit, pdu);
        return emulate(unit, pdu);
    }

    Outcome emulate(std::uint8_t unit, const Bytes& pdu) {
        if (unit == 0) return Outcome::sent();
        {
            std::lock_guard lock(mutex_);
            if (silent.count(unit)) return Outcome::noAnswer();
        }
        std::uint8_t fc = pdu[0];
        if ((fc == 0x03 || fc == 0x04) && pdu.size() == 5) {
            std::uint16_t addr = std::uint16_t((pdu[1] << 8) | pdu[2]);
            std::uint16_t count = std::uint16_t((pdu[3] << 8) | pdu[4]);
            if (count < 1 || count > 125)
                return Outcome::reply({std::uint8_t(fc | 0x80), code::kIllegalDataValue});
            Bytes r{fc, std::uint8_t(count * 2)};
            for (std::uint16_t i = 0; i < count; ++i) {
                std::uint16_t v = value(unit, std::uint16_t(addr + i));
                r.push_back(std::uint8_t(v >> 8));
                r.push_back(std::uint8_t(v));
            }
            return Outcome::reply(r);
        }
        if (fc == 0x06 && pdu.size() == 5) {
            std::lock_guard lock(mutex_);
            written_[{unit, std::uint16_t((pdu[1] << 8) | pdu[2])}] = std::uint16_t((pdu[3] << 8) | pdu[4]);
            return Outcome::reply(pdu);
        }
        return Outcome::reply({std::uint8_t(fc | 0x80), code::kIllegalFunction});
    }

    std::uint16_t value(std::uint8_t unit, std::uint16_t addr) {
        std::lock_guard lock(mutex_);
        auto it = written_.find({unit, addr});
        return it == written_.end() ? fakeValue(unit, addr) : it->second;
    }

    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t callCount() {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    bool waitForCalls(std::size_t n, int timeoutMs = 3000) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return calls_.size() >= n; });
    }

    // Called inside the transaction, before the answer is made (to delay or block it).
    std::function<void(std::uint8_t, const Bytes&)> before;
    // Replaces the emulation when set.
    std::function<Outcome(std::uint8_t, const Bytes&)> script;
    std::set<std::uint8_t> silent;

  private:
    std::mutex lineMutex_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Call> calls_;
    std::map<std::pair<std::uint8_t, std::uint16_t>, std::uint16_t> written_;
};

// A libmodbus TCP master: an independent implementation of the client side.
class ModbusClient {
  public:
    explicit ModbusClient(std::uint16_t port, int unit = 1,
                          std::function<std::uint16_t(std::uint8_t, std::uint16_t)> expected = fakeValue)
        : expected_(std::move(expected)) {
        ctx_.reset(modbus_new_tcp("127.0.0.1", port));
        modbus_set_response_timeout(ctx_.get(), 3, 0);
        modbus_set_slave(ctx_.get(), unit);
        connected_ = modbus_connect(ctx_.get()) == 0;
    }
    bool connected() const { return connected_; }
    modbus_t* ctx() { return ctx_.get(); }
    ModbusClient(const ModbusClient&) = delete;
    ModbusClient& operator=(const ModbusClient&) = delete;
    // Reads holding registers and checks them against the expected values; answers an
    // empty text, or what went wrong.
    std::string readAndCheck(std::uint8_t unit, std::uint16_t addr, int count) {
        modbus_set_slave(ctx_.get(), unit);
        std::uint16_t regs[125];
        int n = modbus_read_registers(ctx_.get(), addr, count, regs);
        if (n != count) return std::string("read failed: ") + modbus_strerror(errno);
        for (int i = 0; i < count; ++i) {
            if (regs[i] != expected_(unit, std::uint16_t(addr + i))) {
                return "unit " + std::to_string(unit) + " address " + std::to_string(addr + i) + " got " +
                       std::to_string(regs[i]);
            }
        }
        return {};
    }

  private:
    std::function<std::uint16_t(std::uint8_t, std::uint16_t)> expected_;
    wire::ModbusContext ctx_;
    bool connected_ = false;
};

inline Bytes exception(std::uint8_t fc, std::uint8_t code) {
    return {std::uint8_t(fc | 0x80), code};
}

// A command's exit status and what it printed (stdout and stderr).
struct CommandResult {
    int status = -1;
    std::string output;
};

inline CommandResult runCommand(const std::string& command) {
    CommandResult r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The values mbpoll printed, by reference: lines like "[400]: \t1234".
inline std::map<int, long> mbpollValues(const std::string& output) {
    std::map<int, long> values;
    std::size_t at = 0;
    while ((at = output.find('[', at)) != std::string::npos) {
        int ref = 0;
        long value = 0;
        if (std::sscanf(output.c_str() + at, "[%d]: %ld", &ref, &value) == 2) values[ref] = value;
        ++at;
    }
    return values;
}

// A gate that transactions wait at until it is opened.
class Gate {
  public:
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool waitForWaiters(int n, int timeoutMs = 3000) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return waiting_ >= n; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
    int waiting_ = 0;
};

// Polls `condition` until it holds, for at most `timeoutMs`; answers whether it held.
template <class F>
bool waitUntil(F&& condition, int timeoutMs = 10000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A gateway on `line`, started on `address` and `port` ("0": a free port).
struct Started {
    automation::Variant gateway;
    std::uint16_t port = 0;
    // The gateway's counts; they stay readable after the gateway is released.
    std::shared_ptr<const modbussrv::GatewayActivity> activity;

    modbussrv::GatewayState state() const { return activity->snapshot(); }
};

inline Started startGateway(std::weak_ptr<RawLine> line, const std::string& address = "127.0.0.1",
                            const std::string& port = "0") {
    Started s;
    s.gateway = automation::Variant(modbussrv::createGateway(std::move(line)));
    automation::put(s.gateway, "ServerAddress", address);
    automation::put(s.gateway, "ServerPort", port);
    automation::call(s.gateway, "StartServer");
    s.port = static_cast<std::uint16_t>(std::stoi(automation::get(s.gateway, "ServerPort").toText()));
    s.activity = modbussrv::activityOf(s.gateway.toDispatch());
    return s;
}

// The gateway of a real `component` ("CreateTCPServer") on 127.0.0.1:`port`.
inline Started gatewayOf(const automation::Variant& component, const std::string& port = "0") {
    Started s;
    s.gateway = automation::get(component, "CreateTCPServer");
    automation::put(s.gateway, "ServerAddress", "127.0.0.1");
    automation::put(s.gateway, "ServerPort", port);
    automation::call(s.gateway, "StartServer");
    s.port = static_cast<std::uint16_t>(std::stoi(automation::get(s.gateway, "ServerPort").toText()));
    s.activity = modbussrv::activityOf(s.gateway.toDispatch());
    return s;
}

// The message of the error that `f` raises, or "" when it raises none.
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Whether a plain socket can bind `port` on 127.0.0.1 (with SO_REUSEADDR, as a server would).
inline bool canBind(std::uint16_t port) {
    wire::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd.get(), 1) == 0;
}

}  // namespace gwtest
