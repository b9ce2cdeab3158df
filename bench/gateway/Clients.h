#pragma once
// Clients of a Modbus TCP gateway on 127.0.0.1, for the benchmarks: reads one after
// another, and bursts of connects (32 threads connect at the same moment, each then
// sends a read to unit 0, which a gateway answers itself, exception 0x0A, without the
// line).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "wire/ExceptionCodes.h"
#include "wire/ModbusContext.h"
#include "wire/UniqueFd.h"

namespace benchclients {

constexpr int kClients = 32;

// One burst on the gateway at `port`, again at each once().
class Burst {
  public:
    explicit Burst(int port) : port_(port) {
        for (int i = 0; i < kClients; ++i) threads_.emplace_back([this, i] { run(i); });
    }
    ~Burst() {
        quit_ = true;
        start_.arrive_and_wait();
    }
    // Answers false when a client was refused or got no answer.
    bool once(double& longestConnect, double& longestAnswer) {
        start_.arrive_and_wait();
        finish_.arrive_and_wait();
        longestConnect = *std::max_element(connect_.begin(), connect_.end());
        longestAnswer = *std::max_element(answer_.begin(), answer_.end());
        bool all = std::all_of(ok_.begin(), ok_.end(), [](char b) { return b != 0; });
        for (wire::UniqueFd& fd : fds_) fd.reset();
        return all;
    }

  private:
    void run(int i) {
        for (;;) {
            start_.arrive_and_wait();
            if (quit_) return;
            ok_[i] = false;
            auto t0 = std::chrono::steady_clock::now();
            wire::UniqueFd owner(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const int fd = owner.get();
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<std::uint16_t>(port_));
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
            auto t1 = std::chrono::steady_clock::now();
            const std::uint8_t req[] = {0, 1, 0, 0, 0, 6, 0, 3, 0, 0, 0, 1};
            std::uint8_t rsp[16];
            bool answered = false;
            if (connected && ::send(fd, req, sizeof req, MSG_NOSIGNAL) == sizeof req) {
                pollfd p{fd, POLLIN, 0};
                answered = ::poll(&p, 1, 2000) == 1 && ::recv(fd, rsp, sizeof rsp, 0) == 9 &&
                           rsp[7] == 0x83 && rsp[8] == wire::exception::kGatewayPathUnavailable;
            }
            auto t2 = std::chrono::steady_clock::now();
            connect_[i] = std::chrono::duration<double>(t1 - t0).count();
            answer_[i] = std::chrono::duration<double>(t2 - t0).count();
            ok_[i] = answered;
            fds_[i] = std::move(owner);  // open until every client of the burst is done
            finish_.arrive_and_wait();
        }
    }

    int port_;
    std::barrier<> start_{kClients + 1};
    std::barrier<> finish_{kClients + 1};
    bool quit_ = false;
    std::vector<double> connect_ = std::vector<double>(kClients);
    std::vector<double> answer_ = std::vector<double>(kClients);
    std::vector<char> ok_ = std::vector<char>(kClients);  // not vector<bool>: written by 32 threads
    std::vector<wire::UniqueFd> fds_ = std::vector<wire::UniqueFd>(kClients);
    // Last: released at the start barrier and joined before what they use goes.
    std::vector<std::jthread> threads_;
};

// Bursts on the gateway at `port`, one an iteration; the time of an iteration is the
// burst's longest connect, and "answer_us" the longest connect with its first answer.
inline void measureBursts(benchmark::State& state, int port) {
    Burst burst(port);
    double answerMax = 0;
    for (auto _ : state) {
        double connectMax = 0, answer = 0;
        if (!burst.once(connectMax, answer)) {
            state.SkipWithError("a client of the burst was refused or not answered");
            break;
        }
        state.SetIterationTime(connectMax);
        answerMax = std::max(answerMax, answer);
        // Lets the gateway see the 32 leave before the next burst comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    state.counters["answer_us"] = answerMax * 1e6;
}

// Reads of `count` holding registers from `first` by a libmodbus client of the server at
// 127.0.0.1:`port`, one an iteration; `right` checks the last values read.
inline void readOverTcp(benchmark::State& state, int port, int first, int count,
                        bool (*right)(const std::uint16_t*)) {
    wire::ModbusContext owner(modbus_new_tcp("127.0.0.1", port));
    modbus_t* ctx = owner.get();
    modbus_set_response_timeout(ctx, 5, 0);
    if (!wire::connect(ctx)) {
        state.SkipWithError("connect failed");
        return;
    }
    modbus_set_slave(ctx, 1);
    std::vector<std::uint16_t> regs(static_cast<std::size_t>(count));
    for (auto _ : state) {
        if (modbus_read_registers(ctx, first, count, regs.data()) != count)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(regs.data());
    }
    if (!right(regs.data())) state.SkipWithError("wrong values");
    state.SetItemsProcessed(state.iterations());
}

}  // namespace benchclients
