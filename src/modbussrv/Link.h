#pragma once
// The transport under a line: one small interface shared by the serial RTU port, the
// TCP client connection and the in-memory link of the tests, so that the transaction
// code and its timing (Line) are written once. A link moves bytes and tells the time;
// the line frames, checks and waits through it, and never reads a clock or a
// descriptor itself.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Failure.h"

namespace modbussrv {

struct SerialSettings {
    int port = 1;         // "comport": the port number N
    int baud = 9600;      // bits per second
    int parity = 0;       // 0 none, 1 odd, 2 even
    int byteSize = 8;     // data bits
    int stopBits = 0;     // 0 one, 1 one and a half, 2 two
    int flowControl = 0;  // 0 none
    int mode = 0;         // 0 RTU
};

struct TcpSettings {
    std::string host;
    std::string port = "502";
};

// Microseconds of a steady clock: the line's time.
using Micros = std::int64_t;

class Link {
  public:
    enum class Framing {
        Rtu,   // unit, pdu, CRC; frames told apart by silence; unit 0 is a broadcast
        Mbap,  // Modbus TCP: MBAP header with a transaction identifier, then the pdu
    };
    enum class Wait { Readable, TimedOut, HungUp, Failed };

    virtual ~Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Names the link in messages: "Com3 (/dev/ttyS2)", "TCPIP: 10.1.1.5:502".
    const std::string& name() const { return name_; }

    // Opens the transport (`timeoutMs` bounds a TCP connect). On failure everything
    // opened is closed again and `why` holds "<name> could not open: <reason>".
    virtual bool open(int timeoutMs, Failure& why) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The far end is gone for good (a serial device that vanished, a connection the slave
    // closed), found without reading anything.
    virtual bool hungUp() { return false; }

    virtual Framing framing() const = 0;
    virtual int maxUnit() const = 0;  // the highest unit address the link can carry
    // The time one character takes on the wire (0 where there is no wire speed).
    virtual Micros characterTime() const { return 0; }
    // How long `bytes` written now take to leave on the wire: no answer to them can begin
    // before. 0 where nothing is timed by a wire (a pseudo-terminal, a TCP connection).
    virtual Micros wireTime(std::size_t bytes) const { return characterTime() * static_cast<Micros>(bytes); }

    virtual Micros now() = 0;
    // Waits until bytes can be read, or the clock reaches `until`. HungUp: the far end
    // is gone; Failed: `why` says why.
    virtual Wait waitReadable(Micros until, Failure& why) = 0;
    // What has arrived, at most `size` bytes: the count, 0 when nothing is there, or -1
    // with `why` (ECONNRESET when the far end closed a connection).
    virtual int read(std::uint8_t* data, int size, Failure& why) = 0;
    // The whole frame goes out, or `why` says why not.
    virtual bool write(const std::uint8_t* data, int size, Failure& why) = 0;

    // A descriptor that, once readable, ends any wait at once (Failed, ECANCELED): how
    // the line abandons what it is waiting for. -1: none.
    void wakeOn(int fd) { wake_ = fd; }

  protected:
    Link() = default;
    Failure couldNotOpen(int code, const std::string& reason) const;

    std::string name_;
    int wake_ = -1;
};

std::unique_ptr<Link> makeSerialLink(const SerialSettings& settings);
std::unique_ptr<Link> makeTcpLink(const TcpSettings& settings);

}  // namespace modbussrv
