// krv-sim: a Modbus slave that behaves like the controller of a septage receiving station, over TCP,
// a serial line or a pseudo-terminal, with faults on request. One thread; poll() drives everything.
#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Options.h"
#include "SimulatedStation.h"

namespace krvsim {
namespace {

using Clock = std::chrono::steady_clock;

// The device, port or link cannot be used: exit status 1.
class Fatal : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string sysError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

void info(const std::string& line) {
    std::fputs(("krv-sim: " + line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void warn(const std::string& line) {
    std::fputs(("krv-sim: " + line + "\n").c_str(), stderr);
}

// A file descriptor that closes itself.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

void setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw Fatal(sysError("fcntl"));
}

// CRC-16 of Modbus RTU (polynomial 0xA001, reflected, start 0xFFFF); the low-order byte of the CRC
// comes first on the line.
std::uint16_t crc16(const std::uint8_t* p, std::size_t n) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

// One reply frame taken apart: the header (RTU: the slave address; TCP: the MBAP header) and the PDU.
struct Frame {
    bool tcp = false;
    std::vector<std::uint8_t> head;
    std::vector<std::uint8_t> pdu;

    static Frame parse(const std::vector<std::uint8_t>& bytes, bool tcp) {
        Frame f;
        f.tcp = tcp;
        const std::size_t h = tcp ? 7 : 1, trailer = tcp ? 0 : 2;
        if (bytes.size() < h + trailer) return f;
        f.head.assign(bytes.begin(), bytes.begin() + static_cast<long>(h));
        f.pdu.assign(bytes.begin() + static_cast<long>(h), bytes.end() - static_cast<long>(trailer));
        return f;
    }

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out = head;
        if (tcp) {  // the MBAP length counts the unit identifier and the PDU
            const std::size_t len = pdu.size() + 1;
            out[4] = static_cast<std::uint8_t>(len >> 8);
            out[5] = static_cast<std::uint8_t>(len & 0xFF);
        }
        out.insert(out.end(), pdu.begin(), pdu.end());
        if (!tcp) {
            const std::uint16_t crc = crc16(out.data(), out.size());
            out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
            out.push_back(static_cast<std::uint8_t>(crc >> 8));
        }
        return out;
    }
};

std::string describe(const std::uint8_t* req, int header) {
    const int fc = req[header];
    std::ostringstream s;
    s << "unit " << int(req[header - 1]) << " function " << fc;
    if (fc >= 1 && fc <= 6) s << " address " << ((req[header + 1] << 8) | req[header + 2]);
    if (fc >= 1 && fc <= 4) s << " count " << ((req[header + 3] << 8) | req[header + 4]);
    if (fc == 15 || fc == 16)
        s << " address " << ((req[header + 1] << 8) | req[header + 2]) << " count "
          << ((req[header + 3] << 8) | req[header + 4]);
    return s.str();
}

const std::vector<std::pair<int, speed_t>>& speeds() {
    static const std::vector<std::pair<int, speed_t>> table = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000}};
    return table;
}

speed_t speedOf(int baud) {
    for (const auto& [b, s] : speeds())
        if (b == baud) return s;
    throw UsageError("--baud " + std::to_string(baud) + " is not a standard serial speed (9600, 19200, ...)");
}

// The FIFO of the control channel. A writer of our own keeps it open, so a test closing its end never
// leaves us polling on a hang-up.
class Control {
  public:
    explicit Control(const std::string& path) : path_(path) {
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0) {
            if (!S_ISFIFO(st.st_mode)) throw Fatal(path + " exists and is not a FIFO");
        } else {
            if (mkfifo(path.c_str(), 0600) != 0) throw Fatal(sysError("cannot create the FIFO " + path));
            created_ = true;
        }
        read_ = Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (read_.get() < 0) throw Fatal(sysError("cannot open " + path));
        write_ = Fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (write_.get() < 0) throw Fatal(sysError("cannot open " + path));
    }
    ~Control() {
        if (created_) ::unlink(path_.c_str());
    }
    int fd() const { return read_.get(); }

    // The complete lines that have arrived.
    std::vector<std::string> drain() {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(read_.get(), buf, sizeof buf);
            if (n > 0) {
                pending_.append(buf, static_cast<std::size_t>(n));
                if (pending_.size() > 65536) pending_.clear();  // a line that long is no command
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(pending_.substr(start, nl - start));
        pending_.erase(0, start);
        return lines;
    }

  private:
    std::string path_;
    bool created_ = false;
    Fd read_, write_;
    std::string pending_;
};

// The pseudo-terminal: we talk on the master side; the link names the slave side, which we keep open.
class Pty {
  public:
    Pty(const std::string& link, int baud, int dataBits, int stopBits) : link_(link) {
        const speed_t speed = speedOf(baud);
        int m = -1, s = -1;
        if (openpty(&m, &s, nullptr, nullptr, nullptr) != 0) throw Fatal(sysError("openpty"));
        master_ = Fd(m);
        slave_ = Fd(s);
        fcntl(m, F_SETFD, FD_CLOEXEC);
        fcntl(s, F_SETFD, FD_CLOEXEC);
        const char* name = ptsname(m);
        if (!name) throw Fatal(sysError("ptsname"));
        name_ = name;
        termios t{};
        if (tcgetattr(s, &t) != 0) throw Fatal(sysError("tcgetattr " + name_));
        cfmakeraw(&t);
        t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CSTOPB | CSIZE | CRTSCTS);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag |= dataBits == 5 ? CS5 : dataBits == 6 ? CS6 : dataBits == 7 ? CS7 : CS8;
        if (stopBits == 2) t.c_cflag |= CSTOPB;
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        if (tcsetattr(s, TCSANOW, &t) != 0) throw Fatal(sysError("tcsetattr " + name_));
        termios mt{};
        if (tcgetattr(m, &mt) == 0) {
            cfmakeraw(&mt);
            tcsetattr(m, TCSANOW, &mt);
        }
        setNonBlocking(m);
        // Who has the other side open: a reply sent while nobody has is lost, as on a real line.
        notify_ = Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (notify_.get() < 0 || inotify_add_watch(notify_.get(), name_.c_str(), IN_OPEN | IN_CLOSE) < 0)
            throw Fatal(sysError("inotify " + name_));
        makeLink();
    }
    ~Pty() {
        char buf[PATH_MAX];
        const ssize_t n = readlink(link_.c_str(), buf, sizeof buf - 1);
        if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == name_) ::unlink(link_.c_str());
    }
    int master() const { return master_.get(); }
    const std::string& name() const { return name_; }
    int notifyFd() const { return notify_.get(); }

    // Counts the masters that open and close the other side; when the last one has closed, what it
    // left unread is gone, as on a real line whose master has closed its port.
    void watch() {
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = ::read(notify_.get(), buf, sizeof buf)) > 0;) {
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->mask & IN_OPEN) ++openers_;
                if ((e->mask & IN_CLOSE) && openers_ > 0) --openers_;
                if (e->mask & IN_Q_OVERFLOW) openers_ = 1;  // unknown: keep what is sent
                p += sizeof(inotify_event) + e->len;
            }
        }
        dropIfNobodyListens();
    }
    void dropIfNobodyListens() {
        if (openers_ == 0) tcflush(slave_.get(), TCIFLUSH);
    }

  private:
    void makeLink() {
        struct stat st {};
        if (lstat(link_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
            throw Fatal(link_ + " exists and is not a symbolic link; refusing to replace it");
        const std::string tmp = link_ + ".krv-sim." + std::to_string(getpid());
        ::unlink(tmp.c_str());
        if (symlink(name_.c_str(), tmp.c_str()) != 0)
            throw Fatal(sysError("cannot create the link " + link_));
        if (rename(tmp.c_str(), link_.c_str()) != 0) {
            const std::string e = sysError("cannot create the link " + link_);
            ::unlink(tmp.c_str());
            throw Fatal(e);
        }
    }

    std::string link_, name_;
    Fd master_, slave_, notify_;
    int openers_ = 0;
};

struct Client {
    std::uint64_t id;
    Fd fd;
};

constexpr std::size_t kMaxPending = 1024;

struct Pending {
    std::uint64_t client;
    Clock::time_point due;
    std::vector<std::uint8_t> bytes;
};

class Server {
  public:
    explicit Server(Options o) : opts_(std::move(o)), station_(opts_.station), fault_(opts_.fault) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw Fatal(sysError("socketpair"));
        captureRead_ = Fd(pair[0]);
        captureWrite_ = Fd(pair[1]);
        setNonBlocking(captureRead_.get());
        setNonBlocking(captureWrite_.get());
        if (!opts_.control.empty()) control_ = std::make_unique<Control>(opts_.control);
        open();
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        signals_ = Fd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
        if (signals_.get() < 0) throw Fatal(sysError("signalfd"));
    }

    ~Server() {
        if (ctx_) {
            modbus_set_socket(ctx_, -1);  // every descriptor is ours to close
            modbus_free(ctx_);
        }
    }

    void run() {
        info("ready");
        auto nextTick = Clock::now() + std::chrono::seconds(1);
        for (;;) {
            std::vector<pollfd> fds;
            fds.push_back({signals_.get(), POLLIN, 0});
            if (control_) fds.push_back({control_->fd(), POLLIN, 0});
            const std::size_t first = fds.size();
            if (tcp_) {
                fds.push_back({listen_.get(), POLLIN, 0});
                for (const Client& c : clients_) fds.push_back({c.fd.get(), POLLIN, 0});
            } else {
                fds.push_back({line_, POLLIN, 0});
                if (pty_) fds.push_back({pty_->notifyFd(), POLLIN, 0});
            }
            auto wake = nextTick;
            for (const Pending& p : pending_) wake = std::min(wake, p.due);
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
            const int rc =
                ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait + 1, 0, 1000)));
            if (rc < 0 && errno != EINTR) throw Fatal(sysError("poll"));
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo si{};
                if (::read(signals_.get(), &si, sizeof si) > 0)
                    info(std::string("stopping on ") + strsignal(static_cast<int>(si.ssi_signo)));
                return;
            }
            commands();
            if (pty_) pty_->watch();
            const auto now = Clock::now();
            if (now >= nextTick) {
                station_.tick();
                nextTick += std::chrono::seconds(1);
                if (nextTick < now) nextTick = now + std::chrono::seconds(1);  // was suspended: no burst
            }
            sendDue();
            if (rc <= 0) continue;
            if (tcp_) {
                if (fds[first].revents & POLLIN) accept();
                std::vector<std::uint64_t> ready;
                for (std::size_t i = first + 1; i < fds.size(); ++i)
                    if (fds[i].revents) ready.push_back(clients_[i - first - 1].id);
                for (std::uint64_t id : ready) serveClient(id);
            } else if (fds[first].revents & POLLIN) {
                serveLine();
            } else if (fds[first].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                throw Fatal(where_ + ": the line is gone");
            }
        }
    }

  private:
    void open() {
        switch (opts_.transport) {
            case Options::Transport::Tcp:
                openTcp();
                break;
            case Options::Transport::Rtu:
                openRtu();
                break;
            case Options::Transport::Pty:
                openPty();
                break;
            case Options::Transport::None:
                throw UsageError("no transport");
        }
        if (!ctx_) throw Fatal(sysError("cannot create the Modbus context"));
        modbus_set_slave(ctx_, opts_.slave);
        modbus_set_byte_timeout(ctx_, 0, 500000);
    }

    void openTcp() {
        tcp_ = true;
        ctx_ = modbus_new_tcp_pi(opts_.host.c_str(), opts_.port.c_str());
        if (!ctx_) throw Fatal(sysError("cannot create the Modbus context"));
        const int s = modbus_tcp_pi_listen(ctx_, 32);
        if (s < 0) throw Fatal(sysError("cannot listen on " + opts_.host + ":" + opts_.port));
        listen_ = Fd(s);
        setNonBlocking(s);
        fcntl(s, F_SETFD, FD_CLOEXEC);
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        int port = 0;
        if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                                 : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
        const bool v6 = opts_.host.find(':') != std::string::npos;
        where_ = (v6 ? "[" + opts_.host + "]" : opts_.host) + ":" + std::to_string(port);
        info("slave " + std::to_string(opts_.slave) + " on tcp " + where_);
    }

    void openRtu() {
        speedOf(opts_.baud);
        char real[PATH_MAX];
        char parity = opts_.parity;
        if (realpath(opts_.device.c_str(), real) && std::string(real).starts_with("/dev/pts/") &&
            parity != 'N') {
            info(opts_.device + " is a pseudo-terminal, which carries no parity bits: opened without parity");
            parity = 'N';
        }
        rtuParity_ = parity;
        ctx_ = modbus_new_rtu(opts_.device.c_str(), opts_.baud, parity, opts_.dataBits, opts_.stopBits);
        if (!ctx_) throw Fatal(sysError("cannot create the Modbus context for " + opts_.device));
        if (modbus_connect(ctx_) != 0) throw Fatal(sysError(opts_.device + ": cannot open"));
        line_ = modbus_get_socket(ctx_);
        ownedLine_ = Fd(line_);
        if (flock(line_, LOCK_EX | LOCK_NB) != 0) throw Fatal(opts_.device + " is in use by another program");
        where_ = opts_.device;
        info("slave " + std::to_string(opts_.slave) + " on rtu " + opts_.device + " " +
             std::to_string(opts_.baud) + " " + std::to_string(opts_.dataBits) + parity +
             std::to_string(opts_.stopBits));
    }

    void openPty() {
        pty_ = std::make_unique<Pty>(opts_.link, opts_.baud, opts_.dataBits, opts_.stopBits);
        ctx_ = modbus_new_rtu(pty_->name().c_str(), opts_.baud, 'N', opts_.dataBits, opts_.stopBits);
        if (!ctx_) throw Fatal(sysError("cannot create the Modbus context"));
        line_ = pty_->master();
        modbus_set_socket(ctx_, line_);
        where_ = pty_->name();
        info("slave " + std::to_string(opts_.slave) + " on pty " + pty_->name() + ", link " + opts_.link +
             ", " + std::to_string(opts_.baud) + " " + std::to_string(opts_.dataBits) + "N" +
             std::to_string(opts_.stopBits));
    }

    void renewRtu() {
        modbus_t* fresh =
            modbus_new_rtu(where_.c_str(), opts_.baud, rtuParity_, opts_.dataBits, opts_.stopBits);
        if (!fresh) throw Fatal(sysError("cannot create the Modbus context"));
        modbus_set_slave(fresh, opts_.slave);
        modbus_set_byte_timeout(fresh, 0, 500000);
        modbus_set_socket(fresh, line_);
        modbus_set_socket(ctx_, -1);
        modbus_free(ctx_);
        ctx_ = fresh;
    }

    void accept() {
        for (;;) {
            const int fd = accept4(listen_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;  // EAGAIN, or a connection gone before we took it
            if (clients_.size() >= 32) {
                warn("a 33rd master refused");
                ::close(fd);
                continue;
            }
            clients_.push_back({nextClient_++, Fd(fd)});
            if (opts_.verbose) warn("master " + std::to_string(clients_.back().id) + " connected");
        }
    }

    Client* client(std::uint64_t id) {
        for (Client& c : clients_)
            if (c.id == id) return &c;
        return nullptr;
    }

    void drop(std::uint64_t id) {
        std::erase_if(clients_, [&](const Client& c) { return c.id == id; });
        std::erase_if(pending_, [&](const Pending& p) { return p.client == id; });
        if (opts_.verbose) warn("master " + std::to_string(id) + " disconnected");
    }

    void serveClient(std::uint64_t id) {
        Client* c = client(id);
        if (!c) return;
        std::uint8_t req[MODBUS_TCP_MAX_ADU_LENGTH];
        modbus_set_socket(ctx_, c->fd.get());
        const int n = modbus_receive(ctx_, req);
        modbus_set_socket(ctx_, -1);
        if (n < 0) {  // closed by the master, or a frame no Modbus TCP master sends
            drop(id);
            return;
        }
        if (n == 0) return;
        const int unit = req[6];
        if (unit != opts_.slave && unit != 255) {
            if (opts_.verbose) warn("ignored: " + describe(req, 7));
            return;
        }
        handle(req, n, id, c->fd.get());
    }

    void serveLine() {
        std::uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
        const int n = modbus_receive(ctx_, req);
        if (n < 0) {
            if (errno == EIO || errno == EBADF) throw Fatal(sysError(where_));
            if (opts_.verbose) warn(std::string("damaged request ignored: ") + modbus_strerror(errno));
            return;
        }
        if (n == 0) {
            // Addressed to another slave. libmodbus would now take the next frame for that slave's answer;
            // we are alone on our line, so the next frame is a request again.
            renewRtu();
            return;
        }
        handle(req, n, 0, line_);
    }

    // The reply libmodbus would send, taken from a socket pair instead of the line.
    template <typename F>
    std::vector<std::uint8_t> capture(int fd, F&& send) {
        modbus_set_socket(ctx_, captureWrite_.get());
        const int rc = send();
        modbus_set_socket(ctx_, tcp_ ? -1 : fd);
        std::vector<std::uint8_t> out;
        std::uint8_t buf[512];
        for (ssize_t n; (n = ::read(captureRead_.get(), buf, sizeof buf)) > 0;)
            out.insert(out.end(), buf, buf + n);
        if (rc < 0) out.clear();
        return out;
    }

    std::vector<std::uint8_t> exceptionReply(const std::uint8_t* req, int fd, int code) {
        if (code < MODBUS_EXCEPTION_MAX)
            return capture(fd,
                           [&] { return modbus_reply_exception(ctx_, req, static_cast<unsigned>(code)); });
        std::vector<std::uint8_t> raw = capture(fd, [&] { return modbus_reply_exception(ctx_, req, 1); });
        if (raw.empty()) return raw;
        Frame f = Frame::parse(raw, tcp_);
        if (f.pdu.size() < 2) return raw;
        f.pdu[1] = static_cast<std::uint8_t>(code);
        return f.bytes();
    }

    // The station's own answer: its rules on writes, then libmodbus on the map.
    std::vector<std::uint8_t> normalReply(const std::uint8_t* req, int len, int fd) {
        const int h = modbus_get_header_length(ctx_);
        const int fc = req[h];
        const int addr = (req[h + 1] << 8) | req[h + 2];
        const int count = (req[h + 3] << 8) | req[h + 4];
        int refuse = 0;
        if (fc == MODBUS_FC_WRITE_SINGLE_COIL || fc == MODBUS_FC_WRITE_MULTIPLE_COILS) {
            refuse = MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
        } else if (fc == MODBUS_FC_WRITE_SINGLE_REGISTER || fc == MODBUS_FC_MASK_WRITE_REGISTER) {
            if (!Station::writable(addr, 1)) refuse = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        } else if (fc == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
            if (count >= 1 && count <= MODBUS_MAX_WRITE_REGISTERS && !Station::writable(addr, count))
                refuse = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        } else if (fc == MODBUS_FC_WRITE_AND_READ_REGISTERS) {
            const int waddr = (req[h + 5] << 8) | req[h + 6];
            const int wcount = (req[h + 7] << 8) | req[h + 8];
            if (wcount >= 1 && wcount <= MODBUS_MAX_WR_WRITE_REGISTERS && !Station::writable(waddr, wcount))
                refuse = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        }
        if (refuse) return exceptionReply(req, fd, refuse);
        auto out = capture(fd, [&] { return modbus_reply(ctx_, req, len, station_.mapping()); });
        if (fc == MODBUS_FC_WRITE_SINGLE_REGISTER || fc == MODBUS_FC_WRITE_MULTIPLE_REGISTERS ||
            fc == MODBUS_FC_MASK_WRITE_REGISTER || fc == MODBUS_FC_WRITE_AND_READ_REGISTERS)
            station_.publish();  // the status follows new limits at once
        return out;
    }

    void handle(const std::uint8_t* req, int len, std::uint64_t client, int fd) {
        commands();  // a command written before this request arrived applies to it
        const int h = modbus_get_header_length(ctx_);
        const std::string what = opts_.verbose ? describe(req, h) : std::string();
        std::vector<std::uint8_t> out;
        switch (fault_.kind) {
            case Fault::Kind::Silent:
                if (opts_.verbose) warn(what + ": silent");
                return;
            case Fault::Kind::Exception:
                out = exceptionReply(req, fd, fault_.value);
                break;
            case Fault::Kind::None:
            case Fault::Kind::Slow:
                out = normalReply(req, len, fd);
                break;
            case Fault::Kind::BadCrc: {
                out = normalReply(req, len, fd);
                if (out.empty()) break;
                if (tcp_)
                    out[0] ^= 0xFF;  // no CRC on TCP: the transaction identifier no longer matches
                else
                    out.back() ^= 0xFF;
                break;
            }
            case Fault::Kind::Short: {
                out = normalReply(req, len, fd);
                Frame f = Frame::parse(out, tcp_);
                const int fc = f.pdu.empty() ? 0 : f.pdu[0];
                if (fc >= 1 && fc <= 4 && f.pdu.size() >= 2) {
                    const int cut = fc <= 2 ? 1 : 2;  // one byte of bits, or one register
                    const int bytes = std::max(0, f.pdu[1] - cut);
                    f.pdu.resize(static_cast<std::size_t>(2 + bytes));
                    f.pdu[1] = static_cast<std::uint8_t>(bytes);
                    out = f.bytes();
                }
                break;
            }
        }
        if (out.empty()) return;  // a broadcast, answered by nobody
        if (opts_.verbose)
            warn(what + ": answered" +
                 (fault_.kind == Fault::Kind::None ? "" : " (" + faultText(fault_) + ")"));
        if (fault_.kind == Fault::Kind::Slow && fault_.value > 0) {
            // A master that floods a slow slave finds its queue full: the reply is lost.
            if (pending_.size() >= kMaxPending) {
                if (opts_.verbose) warn("too many late replies waiting: this one is lost");
                return;
            }
            pending_.push_back(
                {client, Clock::now() + std::chrono::milliseconds(fault_.value), std::move(out)});
            return;
        }
        send(client, out);
    }

    void send(std::uint64_t id, const std::vector<std::uint8_t>& bytes) {
        int fd = line_;
        if (tcp_) {
            Client* c = client(id);
            if (!c) return;  // the master has gone meanwhile
            fd = c->fd.get();
        } else if (pty_) {
            pty_->watch();
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = tcp_ ? ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                   : ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {  // a master that reads nothing is dropped, a line that takes nothing is skipped
                if (tcp_)
                    drop(id);
                else if (opts_.verbose)
                    warn(sysError("reply lost"));
                return;
            }
            done += static_cast<std::size_t>(n);
        }
        if (pty_) pty_->dropIfNobodyListens();
    }

    void sendDue() {
        const auto now = Clock::now();
        while (!pending_.empty()) {
            auto it = std::min_element(pending_.begin(), pending_.end(),
                                       [](const Pending& a, const Pending& b) { return a.due < b.due; });
            if (it->due > now) return;
            Pending p = std::move(*it);
            pending_.erase(it);
            send(p.client, p.bytes);
        }
    }

    void commands() {
        if (!control_) return;
        for (const std::string& line : control_->drain()) command(line);
    }

    void command(const std::string& line) {
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string s; in >> s;) w.push_back(s);
        if (w.empty()) return;
        try {
            const auto want = [&](std::size_t n) {
                if (w.size() != n)
                    throw UsageError("'" + w[0] + "' takes " + std::to_string(n - 1) + " argument(s)");
            };
            if (w[0] == "fault") {
                want(2);
                fault_ = parseFault(w[1]);  // replies already delayed still go out when due
            } else if (w[0] == "freeze") {
                want(2);
                if (w[1] != "on" && w[1] != "off") throw UsageError("freeze on or freeze off");
                station_.setFrozen(w[1] == "on");
            } else if (w[0] == "step") {
                if (w.size() > 2) throw UsageError("step takes at most 1 argument");
                const long long n = w.size() == 2 ? parseNumber(w[1], 1, 100000, "the number of seconds") : 1;
                for (long long i = 0; i < n; ++i) station_.step();
            } else if (w[0] == "set") {
                want(4);
                Station::Table t;
                if (w[1] == "hr")
                    t = Station::Table::Holding;
                else if (w[1] == "ir")
                    t = Station::Table::InputRegister;
                else if (w[1] == "di")
                    t = Station::Table::Input;
                else if (w[1] == "coil")
                    t = Station::Table::Coil;
                else
                    throw UsageError("set hr, ir or di, not '" + w[1] + "'");
                const int addr = static_cast<int>(parseNumber(w[2], 0, 65535, "the address"));
                station_.set(t, addr, parseNumber(w[3], LLONG_MIN / 2, LLONG_MAX / 2, "the value"));
            } else if (w[0] == "volume") {
                want(2);
                station_.setVolume(
                    static_cast<std::uint32_t>(parseNumber(w[1], 0, 4294967295LL, "the volume")));
                station_.publish();
            } else {
                throw UsageError("unknown command '" + w[0] + "' (fault, freeze, step, set, volume)");
            }
            info("control: " + line + ": ok");
        } catch (const std::exception& e) {
            info("control: " + line + ": refused: " + e.what());
        }
    }

    Options opts_;
    Station station_;
    Fault fault_;
    modbus_t* ctx_ = nullptr;
    bool tcp_ = false;
    std::string where_;
    Fd listen_;
    std::vector<Client> clients_;
    std::uint64_t nextClient_ = 1;
    int line_ = -1;
    char rtuParity_ = 'N';
    Fd ownedLine_;
    std::unique_ptr<Pty> pty_;
    std::unique_ptr<Control> control_;
    std::deque<Pending> pending_;
    Fd captureRead_, captureWrite_, signals_;
};

int localMinutes() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_hour * 60 + tm.tm_min;
}

}  // namespace
}  // namespace krvsim

int main(int argc, char** argv) {
    using namespace krvsim;
    std::vector<std::string> args(argv + 1, argv + argc);
    Options opts;
    try {
        opts = parseOptions(args);
        if (opts.help) {
            std::fputs(helpText().c_str(), stdout);
            return 0;
        }
        if (opts.transport != Options::Transport::Tcp) speedOf(opts.baud);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "krv-sim: %s\nTry 'krv-sim --help'.\n", e.what());
        return 2;
    }
    // Stop signals arrive through a signalfd; block them before anything can be interrupted.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    // Started in the background by a script, SIGINT and SIGTERM may come ignored; we want them. SIGHUP
    // keeps what it came with, so nohup still works.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    if (!opts.seedGiven)
        opts.station.seed =
            (static_cast<std::uint64_t>(std::time(nullptr)) * 2654435761u ^ getpid()) & 0xFFFFFFFFu;
    if (opts.station.clock < 0) opts.station.clock = localMinutes();
    try {
        info("seed " + std::to_string(opts.station.seed) + (opts.station.freeze ? ", frozen" : "") +
             ", fault " + faultText(opts.fault));
        Server server(std::move(opts));
        server.run();
    } catch (const UsageError& e) {
        std::fprintf(stderr, "krv-sim: %s\nTry 'krv-sim --help'.\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "krv-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
