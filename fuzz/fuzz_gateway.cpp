// What a Modbus TCP client sends to the gateway, from fuzz bytes: first through the
// framing functions alone (checked against a plain reading of the MBAP header), then
// through a real gateway on a loopback port in front of a scripted line. Every reply
// must be a well-formed frame carrying the transaction identifier and unit of its
// request, in order; and after each client the gateway still serves a second one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FuzzCheck.h"
#include "automation/Dispatch.h"
#include "automation/Variant.h"
#include "modbussrv/Gateway.h"
#include "modbussrv/GatewayFrame.h"
#include "modbussrv/RawLine.h"
#include "wire/ExceptionCodes.h"
#include "wire/UniqueFd.h"

namespace gw = modbussrv::gateway;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

using fuzzcheck::fail;

// A line that answers at once, from the request itself: some units answer nothing,
// some are unavailable, some answer a PDU too long for a frame or of another function.
class ScriptedLine : public modbussrv::RawLine {
  public:
    modbussrv::Outcome exchange(const modbussrv::Call&, std::uint8_t unit, const Bytes& pdu) override {
        modbussrv::Outcome r;
        switch (unit) {
            case 0xF0:
                r.kind = modbussrv::Outcome::Kind::NoAnswer;
                return r;
            case 0xF1:
                r.kind = modbussrv::Outcome::Kind::Unavailable;
                return r;
            case 0xF2:
                r.kind = modbussrv::Outcome::Kind::Reply;
                r.pdu.assign(300, 0x03);
                return r;
            case 0xF3:
                r.kind = modbussrv::Outcome::Kind::Reply;
                r.pdu = {0x2B, 0x00};
                return r;
            case 0xF4:
                r.kind = modbussrv::Outcome::Kind::Reply;
                return r;  // empty
            default:
                break;
        }
        r.kind = modbussrv::Outcome::Kind::Reply;
        if (!pdu.empty() && (pdu[0] == 0x03 || pdu[0] == 0x04) && pdu.size() == 5) {
            unsigned count = std::min<unsigned>(gw::word(pdu, 3), 125);
            r.pdu = {pdu[0], static_cast<std::uint8_t>(2 * count)};
            for (unsigned i = 0; i < count; ++i) {
                r.pdu.push_back(static_cast<std::uint8_t>(i >> 8));
                r.pdu.push_back(static_cast<std::uint8_t>(i));
            }
        } else if (!pdu.empty() && unit & 1) {
            r.pdu = {static_cast<std::uint8_t>(pdu[0] | 0x80), wire::exception::kIllegalDataAddress};
        } else {
            r.pdu = pdu;  // an echo
        }
        return r;
    }
};

struct Parsed {
    std::uint16_t tid;
    std::uint16_t protocol;
    std::uint16_t length;
    std::uint8_t unit;
    Bytes pdu;
};

// The frames at the front of a stream, by a plain reading of the header: what the
// gateway must answer, in order, before it stops (at a bad header or the end).
std::vector<Parsed> framesOf(const std::uint8_t* data, std::size_t size, bool& bad) {
    std::vector<Parsed> out;
    bad = false;
    std::size_t at = 0;
    while (size - at >= 6) {
        const std::uint8_t* p = data + at;
        unsigned protocol = p[2] * 256u + p[3];
        unsigned length = p[4] * 256u + p[5];
        if (protocol != 0 || length < 2 || length > 254) {
            bad = true;
            break;
        }
        if (size - at < 6 + length) break;
        out.push_back({static_cast<std::uint16_t>(p[0] * 256u + p[1]), 0, static_cast<std::uint16_t>(length),
                       p[6], Bytes(p + 7, p + 6 + length)});
        at += 6 + length;
    }
    return out;
}

void checkFraming(const std::uint8_t* data, std::size_t size, const std::vector<Parsed>& expected) {
    std::size_t at = 0;
    ScriptedLine line;
    for (const Parsed& want : expected) {
        gw::FrameCheck c = gw::checkFrame(data + at, size - at);
        EXPECT(c.state == gw::FrameState::Complete);
        EXPECT(c.size == 6u + want.length);
        gw::Request r = gw::parseFrame(data + at, c.size);
        EXPECT(r.transaction == want.tid && r.unit == want.unit && r.pdu == want.pdu);
        // Whatever the line answers, the reply PDU fits a frame and carries the function.
        gw::Plan plan = gw::planRequest(r.unit, r.pdu);
        Bytes reply = plan.answer;
        if (plan.forward) reply = gw::replyPdu(r.pdu, plan, line.exchange({}, r.unit, r.pdu));
        EXPECT(!reply.empty() && reply.size() <= gw::kMaxPdu);
        Bytes out;
        gw::appendFrame(out, r.transaction, r.unit, reply);
        gw::FrameCheck back = gw::checkFrame(out.data(), out.size());
        EXPECT(back.state == gw::FrameState::Complete && back.size == out.size());
        gw::Request again = gw::parseFrame(out.data(), out.size());
        EXPECT(again.transaction == r.transaction && again.unit == r.unit && again.pdu == reply);
        at += c.size;
    }
    gw::FrameCheck last = gw::checkFrame(data + at, size - at);
    EXPECT(last.state != gw::FrameState::Complete);
}

// The gateway, started once for the whole run on a free loopback port.
struct Served {
    std::shared_ptr<ScriptedLine> line = std::make_shared<ScriptedLine>();
    automation::DispatchPtr gateway;
    std::uint16_t port = 0;
    Served() {
        gateway = modbussrv::createGateway(line);
        automation::Variant g(gateway);
        automation::put(g, "ServerAddress", "127.0.0.1");
        automation::put(g, "ServerPort", "0");
        automation::call(g, "StartServer");
        port = static_cast<std::uint16_t>(std::stoi(automation::get(g, "ServerPort").toText()));
    }
};

wire::UniqueFd connectTo(std::uint16_t port) {
    // A client that went a moment ago may still hold one of the 32 places.
    for (int attempt = 0; attempt < 200; ++attempt) {
        wire::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
            int on = 1;
            ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fail("the gateway accepts no client");
}

// Everything the gateway sends until it closes the connection (or `wantFrames`
// frames have come), within a bounded time.
Bytes readAll(int fd, std::size_t wantFrames, bool untilClose) {
    Bytes got;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    bool bad = false;
    for (;;) {
        if (!untilClose && framesOf(got.data(), got.size(), bad).size() >= wantFrames) return got;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) fail("the gateway neither answered nor closed within 5 s");
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        std::uint8_t buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return got;  // closed (or reset after a bad header)
        got.insert(got.end(), buf, buf + n);
    }
}

void sendAll(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0) return;  // the gateway closed on a bad header: fine
        done += static_cast<std::size_t>(n);
    }
}

void checkGateway(const Served& s, const std::uint8_t* data, std::size_t size,
                  const std::vector<Parsed>& sent, bool badHeader) {
    wire::UniqueFd client = connectTo(s.port);
    const int fd = client.get();
    sendAll(fd, data, size);
    // The client waits for its replies with its side open: the gateway ends a
    // connection as soon as the client shuts down its sending side, requests already
    // received included. FUZZ_GATEWAY_HALF_CLOSE=1 shuts it down right after sending
    // (a Modbus TCP client may), which shows those requests left unanswered.
    static const bool halfClose = [] {
        const char* e = std::getenv("FUZZ_GATEWAY_HALF_CLOSE");
        return e && *e == '1';
    }();
    if (halfClose) ::shutdown(fd, SHUT_WR);
    // After a bad header the gateway closes the connection; else it answers every
    // whole frame and waits for the rest of an unfinished one.
    Bytes got = readAll(fd, sent.size(), badHeader || halfClose);
    client.reset();
    bool bad = false;
    std::vector<Parsed> replies = framesOf(got.data(), got.size(), bad);
    EXPECT(!bad);
    // Every byte received is part of a whole frame. A bad header closes the connection
    // (replies still unsent may go with it, and a reset may cut what is on its way).
    std::size_t whole = 0;
    for (const Parsed& r : replies) whole += 6u + r.length;
    EXPECT(badHeader || whole == got.size());
    // One reply per request, in order, with its transaction identifier and unit; the
    // function code of the request, with or without the exception bit.
    if (badHeader ? replies.size() > sent.size() : replies.size() != sent.size()) {
        std::fprintf(stderr, "fuzz_gateway: %zu requests, %zu replies:", sent.size(), replies.size());
        for (std::uint8_t b : got) std::fprintf(stderr, " %02x", b);
        std::fprintf(stderr, "\n");
        fail("one reply per request");
    }
    for (std::size_t i = 0; i < replies.size(); ++i) {
        EXPECT(replies[i].tid == sent[i].tid);
        EXPECT(replies[i].unit == sent[i].unit);
        EXPECT(!replies[i].pdu.empty());
        if (!sent[i].pdu.empty() && sent[i].pdu[0] != 0 && sent[i].pdu[0] < 0x80) {
            EXPECT((replies[i].pdu[0] & 0x7F) == sent[i].pdu[0]);
        }
        if (replies[i].pdu[0] & 0x80) EXPECT(replies[i].pdu.size() == 2);
    }

    // A second client is served as before.
    const wire::UniqueFd second = connectTo(s.port);
    const Bytes ask = {0x12, 0x34, 0, 0, 0, 6, 1, 0x03, 0, 10, 0, 2};
    sendAll(second.get(), ask.data(), ask.size());
    Bytes answer = readAll(second.get(), 1, false);
    std::vector<Parsed> one = framesOf(answer.data(), answer.size(), bad);
    EXPECT(one.size() == 1 && one[0].tid == 0x1234 && one[0].unit == 1);
    EXPECT((one[0].pdu == Bytes{0x03, 4, 0, 0, 0, 1}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Served served;
    if (size > 4096) return -1;
    bool bad = false;
    std::vector<Parsed> frames = framesOf(data, size, bad);
    checkFraming(data, size, frames);
    checkGateway(served, data, size, frames, bad);
    return 0;
}
