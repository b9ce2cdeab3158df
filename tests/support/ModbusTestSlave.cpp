#include "ModbusTestSlave.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "wire/ExceptionCodes.h"
#include "wire/ModbusContext.h"
#include "wire/UniqueFd.h"

namespace testsupport {

namespace {

using wire::UniqueFd;

struct MappingRelease {
    void operator()(modbus_mapping_t* map) const { modbus_mapping_free(map); }
};
using MappingOwner = std::unique_ptr<modbus_mapping_t, MappingRelease>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("ModbusTestSlave: ") + what + ": " + std::strerror(errno));
}

}  // namespace

struct ModbusTestSlave::Impl {
    enum class Command { None, Drop, Stop, Start, Quit };

    bool tcp = false;
    int unit = 1;
    int port = 0;
    std::string device;

    UniqueFd master, ptySlave;  // RTU: the pseudo-terminal pair
    UniqueFd listener;          // TCP
    std::vector<UniqueFd> clients;
    UniqueFd wake;

    // Framing of the real line, lent the descriptor of each request in turn.
    wire::ModbusContext ctx;
    // The same framing into a socket pair, to damage replies: it holds one end, this the other.
    wire::ModbusContext capture;
    UniqueFd captured_;
    MappingOwner map;

    mutable std::mutex mutex;  // the map, the faults, the counters
    std::condition_variable done;
    Fault fault = Fault::None;
    int faultCount = -1;
    int exceptionCode = wire::exception::kIllegalDataAddress;
    int delayMs = 0;
    int requests = 0;
    int accepted = 0;
    std::vector<std::uint8_t> last;
    Command command = Command::None;
    std::atomic<bool> quitting{false};
    std::atomic<int> open{0};
    std::atomic<int> written{0};
    // Last: told to quit and joined before anything it serves with goes.
    std::jthread thread;

    ~Impl() {
        if (thread.joinable()) order(Command::Quit);
    }

    wire::ModbusContext newContext() const {
        wire::ModbusContext c(tcp ? modbus_new_tcp("127.0.0.1", 0)
                                  : modbus_new_rtu("/dev/null", 9600, 'N', 8, 1));
        check(c != nullptr, "modbus_new");
        if (!tcp) modbus_set_slave(c.get(), unit);
        modbus_set_byte_timeout(c.get(), 0, 200000);
        // libmodbus sleeps this long before it answers an unknown function.
        modbus_set_response_timeout(c.get(), 0, 10000);
        return c;
    }

    void init() {
        map.reset(modbus_mapping_new(kTableSize, kTableSize, kTableSize, kTableSize));
        check(map != nullptr, "modbus_mapping_new");
        wake = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        check(bool(wake), "eventfd");
        int pair[2];
        check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0, "socketpair");
        captured_ = UniqueFd(pair[1]);
        fcntl(pair[1], F_SETFL, O_NONBLOCK);
        ctx = newContext();
        capture = newContext();
        modbus_set_socket(capture.get(), pair[0]);
        if (tcp) {
            listen();
        } else {
            termios raw{};
            cfmakeraw(&raw);
            cfsetspeed(&raw, B9600);
            char name[128];
            int m = -1, s = -1;
            check(openpty(&m, &s, name, &raw, nullptr) == 0, "openpty");
            master = UniqueFd(m);
            ptySlave = UniqueFd(s);
            fcntl(m, F_SETFD, FD_CLOEXEC);
            fcntl(s, F_SETFD, FD_CLOEXEC);
            device = name;
        }
        thread = std::jthread([this] { serve(); });
    }

    void listen() {
        listener = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        check(bool(listener), "socket");
        int on = 1;
        setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        check(bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
        check(::listen(listener.get(), 64) == 0, "listen");
        socklen_t len = sizeof addr;
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }

    void closeTcp() {
        clients.clear();
        open = 0;
        listener.reset();
    }

    // Runs a command on the slave's thread and waits until it is done.
    void order(Command c) {
        std::unique_lock lock(mutex);
        command = c;
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wake.get(), &one, sizeof one);
        if (c == Command::Quit) return;
        done.wait(lock, [&] { return command == Command::None; });
    }

    void obey() {
        std::uint64_t n;
        [[maybe_unused]] ssize_t r = read(wake.get(), &n, sizeof n);
        std::unique_lock lock(mutex);
        switch (command) {
            case Command::Drop:
                clients.clear();
                open = 0;
                break;
            case Command::Stop:
                closeTcp();
                break;
            case Command::Start:
                if (!listener) listen();
                break;
            case Command::Quit:
                quitting = true;
                break;
            case Command::None:
                break;
        }
        if (command != Command::Quit) command = Command::None;
        done.notify_all();
    }

    void serve() {
        while (!quitting) {
            std::vector<pollfd> fds{{wake.get(), POLLIN, 0}};
            if (!tcp) fds.push_back({master.get(), POLLIN, 0});
            if (listener) fds.push_back({listener.get(), POLLIN, 0});
            for (const UniqueFd& c : clients) fds.push_back({c.get(), POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) <= 0) continue;
            if (fds[0].revents) {
                obey();
                continue;
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                if (fds[i].fd == listener.get()) {
                    UniqueFd c(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
                    if (c) {
                        clients.push_back(std::move(c));
                        open = static_cast<int>(clients.size());
                        std::lock_guard lock(mutex);
                        ++accepted;
                    }
                } else {
                    serveOne(fds[i].fd);
                }
            }
        }
    }

    void dropClient(int fd) {
        std::erase_if(clients, [fd](const UniqueFd& c) { return c.get() == fd; });
        open = static_cast<int>(clients.size());
    }

    // What the capture context writes: the reply libmodbus makes for `query`.
    std::vector<std::uint8_t> replyFor(std::vector<std::uint8_t> query) {
        return captured(modbus_reply(capture.get(), query.data(), static_cast<int>(query.size()), map.get()));
    }

    // The bytes the capture context wrote.
    std::vector<std::uint8_t> captured(int rc) {
        if (rc <= 0) return {};
        std::vector<std::uint8_t> out(MODBUS_MAX_ADU_LENGTH + 8);
        const ssize_t n = read(captured_.get(), out.data(), out.size());
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }

    void send(int fd, const std::vector<std::uint8_t>& bytes) {
        if (bytes.empty()) return;
        ++written;
        // A client that has gone must not take the test down with SIGPIPE.
        [[maybe_unused]] ssize_t n = tcp ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                         : write(fd, bytes.data(), bytes.size());
    }

    void serveOne(int fd) {
        bool afresh;
        {
            wire::SocketLoan loan(ctx.get(), fd);
            afresh = serveOneWith(fd);
        }
        // A frame for another slave. libmodbus would now swallow the next frame as that
        // slave's reply; there is no other slave on this line, so start afresh.
        if (afresh && !tcp) ctx = newContext();
    }

    // Serves one request on `fd`, lent to ctx; true when it was a frame for another slave.
    bool serveOneWith(int fd) {
        std::uint8_t buf[MODBUS_MAX_ADU_LENGTH];
        const int rc = modbus_receive(ctx.get(), buf);
        if (rc == -1) {
            if (tcp && errno != EMBBADDATA) {
                dropClient(fd);
            } else if (!tcp) {
                tcflush(fd, TCIFLUSH);
            }
            return false;
        }
        if (rc == 0) return true;
        const int header = modbus_get_header_length(ctx.get());
        const int target = buf[header - 1];
        const bool broadcast = !tcp && target == 0;
        if (target != unit && !broadcast) return false;

        std::vector<std::uint8_t> query(buf, buf + rc);
        Fault f;
        int delay;
        {
            std::lock_guard lock(mutex);
            ++requests;
            last = query;
            f = fault;
            delay = delayMs;
            if (faultCount > 0 && --faultCount == 0) fault = Fault::None;
        }
        if (f == Fault::Slow) {
            pollfd p{wake.get(), POLLIN, 0};
            poll(&p, 1, delay);  // cut short by a command
            f = Fault::None;
        }
        std::lock_guard lock(mutex);
        if (broadcast) {
            if (f != Fault::Silent) replyFor(query);  // done, never answered
            return false;
        }
        const std::uint8_t function = query[header];
        switch (f) {
            case Fault::None:
                if (modbus_reply(ctx.get(), buf, rc, map.get()) > 0) ++written;
                return false;
            case Fault::Silent:
                return false;
            case Fault::Exception: {
                // Framed by libmodbus from the raw pdu, so that any code can go out.
                const std::uint8_t raw[] = {static_cast<std::uint8_t>(target),
                                            static_cast<std::uint8_t>(function | 0x80),
                                            static_cast<std::uint8_t>(exceptionCode)};
                auto r = captured(modbus_send_raw_request(capture.get(), raw, sizeof raw));
                if (tcp && r.size() > 2) {  // the request's transaction identifier
                    r[0] = query[0];
                    r[1] = query[1];
                }
                send(fd, r);
                return false;
            }
            case Fault::Close:
                if (tcp) dropClient(fd);
                return false;
            case Fault::Slow:
                return false;
            case Fault::BadCrc: {
                auto r = replyFor(query);
                if (!r.empty()) r.back() ^= 0xFF;
                send(fd, r);
                return false;
            }
            case Fault::Truncated: {
                auto r = replyFor(query);
                r.resize(r.size() > 2 ? r.size() - 2 : 0);
                send(fd, r);
                return false;
            }
            case Fault::WrongSlave: {
                query[header - 1] = static_cast<std::uint8_t>(unit + 1);
                send(fd, replyFor(query));
                return false;
            }
            case Fault::WrongTransactionId: {
                auto r = replyFor(query);
                if (tcp) r[0] = static_cast<std::uint8_t>(r[0] + 0x40);
                send(fd, r);
                return false;
            }
            case Fault::WrongProtocolId: {
                auto r = replyFor(query);
                if (tcp) r[3] = 1;
                send(fd, r);
                return false;
            }
            case Fault::BadEcho: {
                if (function == MODBUS_FC_WRITE_SINGLE_REGISTER) query[header + 4] ^= 0x01;
                if (function == MODBUS_FC_WRITE_SINGLE_COIL) query[header + 3] ^= 0xFF;
                send(fd, replyFor(query));
                return false;
            }
        }
        return false;
    }
};

ModbusTestSlave::ModbusTestSlave(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ModbusTestSlave::~ModbusTestSlave() = default;

std::unique_ptr<ModbusTestSlave> ModbusTestSlave::tcp(int port, int unit) {
    auto impl = std::make_unique<Impl>();
    impl->tcp = true;
    impl->port = port;
    impl->unit = unit;
    impl->init();
    return std::unique_ptr<ModbusTestSlave>(new ModbusTestSlave(std::move(impl)));
}

std::unique_ptr<ModbusTestSlave> ModbusTestSlave::rtu(int unit) {
    auto impl = std::make_unique<Impl>();
    impl->unit = unit;
    impl->init();
    return std::unique_ptr<ModbusTestSlave>(new ModbusTestSlave(std::move(impl)));
}

int ModbusTestSlave::port() const {
    return impl_->port;
}
std::string ModbusTestSlave::devicePath() const {
    return impl_->device;
}
int ModbusTestSlave::unit() const {
    return impl_->unit;
}

void ModbusTestSlave::setHoldingRegister(int addr, std::uint16_t value) {
    std::lock_guard lock(impl_->mutex);
    impl_->map->tab_registers[addr] = value;
}
std::uint16_t ModbusTestSlave::holdingRegister(int addr) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->map->tab_registers[addr];
}
void ModbusTestSlave::setInputRegister(int addr, std::uint16_t value) {
    std::lock_guard lock(impl_->mutex);
    impl_->map->tab_input_registers[addr] = value;
}
void ModbusTestSlave::setCoil(int addr, bool value) {
    std::lock_guard lock(impl_->mutex);
    impl_->map->tab_bits[addr] = value ? 1 : 0;
}
bool ModbusTestSlave::coil(int addr) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->map->tab_bits[addr] != 0;
}
void ModbusTestSlave::setDiscreteInput(int addr, bool value) {
    std::lock_guard lock(impl_->mutex);
    impl_->map->tab_input_bits[addr] = value ? 1 : 0;
}

void ModbusTestSlave::setFault(Fault fault, int count) {
    std::lock_guard lock(impl_->mutex);
    impl_->fault = count == 0 ? Fault::None : fault;
    impl_->faultCount = count;
}
void ModbusTestSlave::setExceptionCode(int code) {
    std::lock_guard lock(impl_->mutex);
    impl_->exceptionCode = code;
}
void ModbusTestSlave::setDelay(int ms) {
    std::lock_guard lock(impl_->mutex);
    impl_->delayMs = ms;
}

int ModbusTestSlave::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}
std::vector<std::uint8_t> ModbusTestSlave::lastRequest() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->last;
}
int ModbusTestSlave::replies() const {
    return impl_->written.load();
}
int ModbusTestSlave::openConnections() const {
    return impl_->open.load();
}
int ModbusTestSlave::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

void ModbusTestSlave::dropConnections() {
    impl_->order(Impl::Command::Drop);
}
void ModbusTestSlave::stop() {
    impl_->order(Impl::Command::Stop);
}
void ModbusTestSlave::start() {
    impl_->order(Impl::Command::Start);
}

}  // namespace testsupport
