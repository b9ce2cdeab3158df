#pragma once
// The transport under a line: one small interface shared by the serial RTU port and
// the TCP client connection, so that the transaction code (Line) is written once.
// libmodbus does the framing on both; a link adds what differs: how it opens, how a
// request goes out and which header checks a reply needs.
#include <modbus.h>

#include <cstdint>
#include <memory>
#include <string>

namespace modbussrv {

// Why something failed: an errno or libmodbus code and the text the operator reads.
struct Failure {
    std::int32_t code = 0;
    std::string text;
};
Failure failureOf(int code);  // the text of libmodbus or of the system for `code`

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

class Link {
  public:
    enum class Check { Ok, Stale, Bad };

    virtual ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Names the link in messages: "Com3 (/dev/ttyS2)", "TCPIP: 10.1.1.5:502".
    const std::string& name() const { return name_; }

    // Opens the transport with `timeoutMs` as the response time-out (and the TCP connect
    // time-out). On failure everything opened is closed again and `why` holds
    // "<name> could not open: <reason>".
    virtual bool open(int timeoutMs, Failure& why) = 0;
    virtual void close();
    bool isOpen() const { return ctx_ != nullptr; }

    virtual bool broadcasts() const = 0;  // unit 0 is a broadcast on this link
    // A serial line carries no transaction identifier: it is watched between requests,
    // so that bytes nobody asked for are dropped and a hang-up is seen before the next
    // request. A TCP connection tells a late reply by its identifier and a closed
    // connection by the failed exchange, and is not watched.
    virtual bool watchesIdleLine() const = 0;
    virtual int maxUnit() const = 0;  // the highest unit address the link can carry

    // Sends `unit` and the pdu (function code and data) as one frame: 0 or an errno value.
    virtual int send(std::uint8_t unit, const std::uint8_t* pdu, int length) = 0;
    // Checks the header of a frame that libmodbus received whole: Ok, Stale (the late
    // answer to an earlier request of ours: drop it and wait on), or Bad with `err`.
    virtual Check check(std::uint8_t unit, const std::uint8_t* adu, int length, int& err) const = 0;
    virtual int checksumLength() const = 0;
    int headerLength() const { return modbus_get_header_length(ctx_); }

    int fd() const { return modbus_get_socket(ctx_); }
    // One frame by libmodbus's framing: its length, 0 for a frame meant for another
    // slave (serial), or -1 with errno.
    int receive(std::uint8_t* adu) { return modbus_receive_confirmation(ctx_, adu); }
    // Drops whatever the line holds unread.
    void flush() { modbus_flush(ctx_); }
    // The response time-out of one attempt; a reply whose bytes stop for as long (at
    // most half a second) is cut short.
    void setTimeout(int timeoutMs);

  protected:
    Link() = default;
    // Creates nothing; configures the time-outs of a fresh context and connects it.
    bool connectContext(int timeoutMs, Failure& why);
    Failure couldNotOpen(int code, const std::string& reason) const;

    modbus_t* ctx_ = nullptr;
    std::string name_;
};

std::unique_ptr<Link> makeSerialLink(const SerialSettings& settings);
std::unique_ptr<Link> makeTcpLink(const TcpSettings& settings);

}  // namespace modbussrv
