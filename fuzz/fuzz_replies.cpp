// The master's side of a reply, from fuzz bytes: the real component, created by its
// ProgID and connected over RTU (a pseudo-terminal that MODBUSSRV_COM<N> names) or over
// loopback TCP, makes the six reads of a polling cycle and the single-register write;
// a thread on the far end reads each request and answers it with the next piece of
// the input. Nothing may crash or hang, and a call that succeeds must deliver exactly
// what a well-formed reply carried.
//
// Input: one byte of flags (bit 0: TCP instead of RTU; bit 1: the harness frames each
// piece itself with the right CRC or MBAP header, so the bytes reach the PDU checks),
// then pieces, each a length byte and that many bytes, one per call, in order.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "FuzzCheck.h"
#include "automation/Dispatch.h"
#include "automation/Error.h"
#include "automation/ObjectFactory.h"
#include "automation/Variant.h"
#include "modbussrv/Register.h"
#include "wire/UniqueFd.h"

using automation::Variant;
using Bytes = std::vector<std::uint8_t>;

namespace {

using fuzzcheck::fail;
using wire::UniqueFd;

constexpr int kTimeoutMs = 10;

std::uint16_t crc16(const std::uint8_t* p, std::size_t n) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// The far end of one link: reads a request of `requestSize` bytes and answers the
// reply set for it, on a thread that each kind of end declares after its descriptors.
class FarEnd {
  public:
    virtual ~FarEnd() = default;
    void setReply(Bytes pdu, bool frame) {
        std::lock_guard lock(mutex_);
        pdu_ = std::move(pdu);
        frame_ = frame;
    }

  protected:
    Bytes reply(const Bytes& request, bool tcp) {
        std::lock_guard lock(mutex_);
        if (!frame_) return pdu_;
        Bytes out;
        if (tcp) {
            const std::size_t length = pdu_.size() + 1;
            out = {request[0],
                   request[1],
                   0,
                   0,
                   static_cast<std::uint8_t>(length >> 8),
                   static_cast<std::uint8_t>(length),
                   request[6]};
            out.insert(out.end(), pdu_.begin(), pdu_.end());
        } else {
            out = {request[0]};
            out.insert(out.end(), pdu_.begin(), pdu_.end());
            const std::uint16_t crc = crc16(out.data(), out.size());
            out.push_back(static_cast<std::uint8_t>(crc));
            out.push_back(static_cast<std::uint8_t>(crc >> 8));
        }
        return out;
    }
    static bool readExactly(int fd, Bytes& into, std::size_t n, const std::stop_token& stop) {
        into.clear();
        while (into.size() < n && !stop.stop_requested()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            std::uint8_t buf[64];
            ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - into.size()));
            if (got <= 0) return false;
            into.insert(into.end(), buf, buf + got);
        }
        return into.size() == n;
    }
    static void writeAll(int fd, const Bytes& b) {
        std::size_t done = 0;
        while (done < b.size()) {
            ssize_t n = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
            if (n == -1 && errno == ENOTSOCK) n = ::write(fd, b.data() + done, b.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    std::mutex mutex_;
    Bytes pdu_;
    bool frame_ = false;
};

// RTU over a pseudo-terminal: the component opens the terminal's path, the far end
// writes on the master side.
class RtuEnd : public FarEnd {
  public:
    RtuEnd() {
        char name[128];
        int master = -1, slave = -1;
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) fail("openpty");
        master_.reset(master);
        slave_.reset(slave);
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        path_ = name;
        thread_ = std::jthread([this](std::stop_token stop) {
            Bytes request;
            while (!stop.stop_requested()) {
                if (!readExactly(master_.get(), request, 8, stop)) continue;
                writeAll(master_.get(), reply(request, false));
            }
        });
    }
    const std::string& path() const { return path_; }

  private:
    UniqueFd master_, slave_;
    std::string path_;
    std::jthread thread_;
};

// Modbus TCP: a loopback listener; a connection the component drops is accepted again.
class TcpEnd : public FarEnd {
  public:
    TcpEnd() {
        listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int listener = listener_.get();
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(listener, 8) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            fail("loopback listener");
        port_ = ntohs(sa.sin_port);
        thread_ = std::jthread([this, listener](std::stop_token stop) {
            Bytes request;
            UniqueFd conn;
            while (!stop.stop_requested()) {
                if (!conn) {
                    pollfd p{listener, POLLIN, 0};
                    if (::poll(&p, 1, 50) <= 0) continue;
                    conn.reset(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
                    int on = 1;
                    if (conn) ::setsockopt(conn.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    continue;
                }
                if (!readExactly(conn.get(), request, 12, stop)) {
                    if (!stop.stop_requested()) conn.reset();
                    continue;
                }
                writeAll(conn.get(), reply(request, true));
            }
        });
    }
    int port() const { return port_; }

  private:
    UniqueFd listener_;
    int port_ = 0;
    std::jthread thread_;
};

struct Rig {
    RtuEnd rtu;
    TcpEnd tcp;
    Variant serial, network;
    Rig() {
        modbussrv::registerComponent();
        ::setenv("MODBUSSRV_COM41", rtu.path().c_str(), 1);
        serial = automation::createObject("ModbusSrv.ModbusSrv.1");
        automation::call(serial, "OpenConnection", "Com1", 1);
        automation::put(serial, "comport", 41);
        automation::put(serial, "baudrate", 9600);
        automation::put(serial, "parity", 2);
        automation::put(serial, "FlowControl", 0);
        automation::put(serial, "SilentInterval", 0);
        automation::put(serial, "TransmissionMode", 0);
        automation::put(serial, "ByteSize", 8);
        automation::put(serial, "StopBits", 0);
        automation::put(serial, "TimeOut", kTimeoutMs);
        automation::put(serial, "retries", 0);
        automation::put(serial, "raiseerror", true);
        automation::get(serial, "connect");

        network = automation::createObject("ModbusSrv.ModbusSrv.1");
        automation::call(network, "OpenConnection", "127.0.0.1", 2);
        automation::put(network, "Host", "127.0.0.1");
        automation::put(network, "TcpPort", std::to_string(tcp.port()));
        automation::put(network, "TimeOut", kTimeoutMs);
        automation::put(network, "retries", 0);
        automation::put(network, "RaiseError", true);
        automation::get(network, "connect");
    }
};

struct Call {
    const char* member;
    std::uint8_t fc;
    int addr;
    int count;  // for the write: the value
};
// The six reads of a polling cycle, then a limit write.
constexpr Call kCalls[] = {
    {"ReadOutputRegisters", 0x03, 400, 17},    {"ReadOutputStatus", 0x01, 0, 16},
    {"ReadInputRegisters", 0x04, 100, 10},     {"ReadInputStatus", 0x02, 0, 8},
    {"ReadInputRegisters", 0x04, 101, 1},      {"ReadInputRegisters", 0x04, 102, 1},
    {"PresetSingleRegister", 0x06, 404, 1234},
};

// The size of the normal reply's PDU to `c`.
std::size_t replySize(const Call& c) {
    if (c.fc == 0x06) return 5;
    return 2 + (c.fc <= 0x02 ? (c.count + 7) / 8 : 2 * c.count);
}

// The values a well-formed normal reply to `c` carries, if `pdu` is one.
std::optional<std::vector<std::int32_t>> expectedValues(const Call& c, const Bytes& pdu) {
    if (c.fc == 0x06) {
        const Bytes echo = {0x06, std::uint8_t(c.addr >> 8), std::uint8_t(c.addr), std::uint8_t(c.count >> 8),
                            std::uint8_t(c.count)};
        if (pdu == echo) return std::vector<std::int32_t>{};
        return std::nullopt;
    }
    const bool bits = c.fc <= 0x02;
    const std::size_t bytes = bits ? (c.count + 7) / 8 : 2 * c.count;
    if (pdu.size() != 2 + bytes || pdu[0] != c.fc || pdu[1] != bytes) return std::nullopt;
    std::vector<std::int32_t> v;
    for (int i = 0; i < c.count; ++i)
        v.push_back(bits ? (pdu[2 + i / 8] >> (i % 8)) & 1 : pdu[2 + 2 * i] << 8 | pdu[3 + 2 * i]);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    if (size < 1 || size > 2048) return -1;
    const bool tcp = data[0] & 1;
    const bool frame = data[0] & 2;
    FarEnd& end = tcp ? static_cast<FarEnd&>(rig.tcp) : static_cast<FarEnd&>(rig.rtu);
    const Variant& c = tcp ? rig.network : rig.serial;
    std::size_t at = 1;
    for (const Call& call : kCalls) {
        if (at >= size) break;
        const std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
        Bytes piece(data + at + 1, data + at + 1 + n);
        at += 1 + n;
        end.setReply(piece, frame);
        Variant id(1), result;
        bool ok = false;
        try {
            if (call.fc == 0x06) {
                Variant value(call.count);
                automation::call(c, call.member, id, call.addr, Variant::ref(value));
            } else {
                automation::call(c, call.member, Variant::ref(id), call.addr, call.count,
                                 Variant::ref(result), 3);
            }
            ok = true;
        } catch (const automation::Error&) {
        }
        EXPECT(id.toInt32() == 1);
        if (!ok) {
            EXPECT(result.isEmpty());
            continue;
        }
        // A success comes only from a well-formed reply at the front of what was sent
        // (bytes after it are dropped before the next request), and carries its values.
        const std::size_t need = replySize(call);
        const std::size_t head = frame ? 0 : tcp ? 7 : 1, tail = frame || tcp ? 0 : 2;
        std::optional<std::vector<std::int32_t>> want;
        if (piece.size() >= head + need + tail)
            want = expectedValues(call, Bytes(piece.begin() + head, piece.begin() + head + need));
        EXPECT(want.has_value());
        if (call.fc == 0x06) continue;
        std::vector<Variant> got = result.elements();
        EXPECT(got.size() == want->size());
        const bool bits = call.fc <= 0x02;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (bits) {
                EXPECT(got[i].toBool() == ((*want)[i] != 0));
            } else {
                EXPECT(got[i].toInt32() == (*want)[i]);
            }
        }
    }
    return 0;
}
