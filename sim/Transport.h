// The transports the slave answers on: Modbus TCP with up to wire::kMaxTcpClients masters at once, or
// Modbus RTU on a serial device or on a pseudo-terminal of its own. Each owns its descriptors and the
// libmodbus context that frames its requests and replies; the caller polls.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Faults.h"
#include "Pty.h"
#include "SimOptions.h"
#include "wire/ModbusContext.h"
#include "wire/UniqueFd.h"

namespace krvsim {

class Transport {
  public:
    // A request addressed to this slave, `length` bytes framed as context() frames, from `client`.
    using Handler = std::function<void(const std::uint8_t* req, int length, ClientId client)>;

    virtual ~Transport() = default;

    modbus_t* context() const { return ctx_.get(); }
    // Where it listens: "HOST:PORT", the device, or the pseudo-terminal's /dev/pts path.
    const std::string& where() const { return where_; }

    // Appends the descriptors to wait for to `fds`.
    virtual void watch(std::vector<pollfd>& fds) = 0;
    // Takes what poll found on them (`ready`: the entries watch() appended, in its order) and hands
    // each request addressed to this slave to `handle`. Throws Fatal when the line is gone.
    virtual void serve(const pollfd* ready, const Handler& handle) = 0;
    // Sends a reply to `client`; one gone meanwhile is skipped, one that takes nothing is dropped.
    virtual void send(ClientId client, const Bytes& bytes) = 0;
    // After every poll: a pseudo-terminal counts who has its other side open.
    virtual void refresh() {}

    // `gone` learns of every master that has gone, so that nothing waits for it any more.
    void onGone(std::function<void(ClientId)> gone) { gone_ = std::move(gone); }

  protected:
    // A request whose bytes stop for this long is cut short.
    static constexpr std::uint32_t kByteTimeoutUs = 500000;
    // Sets the slave address and the byte time-out on a fresh context.
    static void configure(modbus_t* ctx, int slave);

    wire::ModbusContext ctx_;
    std::string where_;
    std::function<void(ClientId)> gone_;
};

// Modbus TCP: a listener and the masters it has accepted.
class TcpTransport final : public Transport {
  public:
    // Listens on the --tcp address; throws Fatal.
    explicit TcpTransport(const Options& options);

    void watch(std::vector<pollfd>& fds) override;
    void serve(const pollfd* ready, const Handler& handle) override;
    void send(ClientId client, const Bytes& bytes) override;

    std::size_t masters() const { return clients_.size(); }

  private:
    // Requests for this unit or for any (255, the unit identifier of a master that names none).
    static constexpr int kAnyUnit = 255;

    struct Client {
        ClientId id;
        wire::UniqueFd fd;
    };

    void accept();
    Client* client(ClientId id);
    void drop(ClientId id);
    void serveClient(ClientId id, const Handler& handle);

    int slave_;
    bool verbose_;
    wire::UniqueFd listener_;
    std::vector<Client> clients_;
    std::vector<ClientId> watched_;  // the masters of the last watch(), in its order
    ClientId nextClient_ = 1;
};

// Modbus RTU on a serial device (locked while open) or on a pseudo-terminal of our own; its one master
// is client 0.
class LineTransport final : public Transport {
  public:
    // --rtu: opens and locks the device; throws Fatal.
    static std::unique_ptr<LineTransport> device(const Options& options);
    // --pty: makes the pseudo-terminal and its link; throws Fatal.
    static std::unique_ptr<LineTransport> pty(const Options& options);

    void watch(std::vector<pollfd>& fds) override;
    void serve(const pollfd* ready, const Handler& handle) override;
    void send(ClientId client, const Bytes& bytes) override;
    void refresh() override;

  private:
    explicit LineTransport(const Options& options) : options_(options) {}
    int line() const { return pty_ ? pty_->master() : device_.get(); }
    // A fresh context for the next request: see serve().
    void renew();

    Options options_;
    char parity_ = 'N';
    wire::UniqueFd device_;
    std::unique_ptr<Pty> pty_;
};

// Modbus RTU over a TCP listener, as a serial device server passes its line on: the RTU frames, CRC
// and all, as raw bytes of one connection. One master at a time, as on a line; a master that connects
// while another is there takes its place (the old connection is closed), so a master that reconnects
// is never locked out by a connection whose end it has not yet seen. An answer leaves no sooner than
// the device server's wire at --baud allows: the request's time on the wire, a silence of 3.5
// characters, then the answer's own time on the wire (the device server passes it on whole).
class RtuTcpTransport final : public Transport {
  public:
    // --rtu-tcp: listens on the address; throws Fatal.
    explicit RtuTcpTransport(const Options& options);

    void watch(std::vector<pollfd>& fds) override;
    void serve(const pollfd* ready, const Handler& handle) override;
    void send(ClientId client, const Bytes& bytes) override;

  private:
    void accept();
    void drop();
    // A fresh context for the next request: see LineTransport::serve().
    void renew();

    // The time `bytes` characters take on the wire at --baud.
    std::chrono::microseconds wireTime(std::size_t bytes) const;

    Options options_;
    wire::UniqueFd listener_;
    wire::UniqueFd master_;
    std::chrono::steady_clock::time_point requestAt_;  // when the last request had come whole
    std::size_t requestSize_ = 0;
    ClientId masterId_ = 0;  // the id of master_; each connection gets a new one
    bool watchedMaster_ = false;
};

// The transport the options name; throws Fatal (or UsageError without a transport).
std::unique_ptr<Transport> openTransport(const Options& options);

}  // namespace krvsim
