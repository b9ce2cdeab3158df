#include "PortMap.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "automation/Dispatch.h"
#include "wire/Tcp.h"

namespace modbussrv {

namespace {

// Strips spaces, tabs and carriage returns at both ends, so a file with CRLF line ends still
// matches; an all-blank string gives empty.
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// HOME wins when it is set and non-empty; otherwise the password entry of the real user is used;
// empty when neither gives one.
std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

}  // namespace

std::string lookUpPortsFile(const std::string& file, int port) {
    std::ifstream in(file);
    if (!in) return {};
    const std::string key = "com" + std::to_string(port);
    std::string line;
    // The first non-empty value of the key wins: a line 'COM3 =' with nothing after it is passed
    // over, and a later COM3 line may still answer.
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (automation::lowerAscii(trim(line.substr(0, eq))) != key) continue;
        std::string value = trim(line.substr(eq + 1));
        if (!value.empty()) return value;
    }
    return {};
}

std::string devicePath(int port, const PortSources& sources) {
    const std::string var = "MODBUSSRV_COM" + std::to_string(port);
    if (const char* env = std::getenv(var.c_str()); env && *env) return env;

    std::string user = sources.userFile;
    if (user.empty()) {
        const std::string home = homeDirectory();
        if (!home.empty()) user = home + "/.config/modbussrv/ports.conf";
    }
    if (!user.empty()) {
        if (std::string dev = lookUpPortsFile(user, port); !dev.empty()) return dev;
    }
    const std::string system = sources.systemFile.empty() ? "/etc/modbussrv/ports.conf" : sources.systemFile;
    if (std::string dev = lookUpPortsFile(system, port); !dev.empty()) return dev;
    // With no other source, port 3 gives /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(port - 1);
}

namespace {
constexpr char kDeviceServerScheme[] = "tcp://";
}

bool isDeviceServer(const std::string& device) {
    return device.rfind(kDeviceServerScheme, 0) == 0;
}

std::string parseDeviceServer(const std::string& device, DeviceServer& server) {
    if (!isDeviceServer(device)) return "'" + device + "' does not start with tcp://";
    const std::string_view address = std::string_view(device).substr(sizeof kDeviceServerScheme - 1);
    const wire::HostPort parts = wire::splitHostPort(address);
    const std::string bad = "'" + device + "' is not tcp://HOST:PORT";
    if (parts.fault != wire::HostPort::Fault::None)
        return bad + " (an IPv6 address goes in brackets: tcp://[::1]:4001)";
    if (address.find(':') == std::string_view::npos || parts.port.empty()) return bad + " (no port)";
    if (parts.host.empty()) return bad + " (no host)";
    const wire::TcpPort port = wire::parseTcpPort(parts.port);
    if (!port || port.value == 0)
        return bad + " (the port '" + std::string(parts.port) + "' is not a number from 1 to 65535)";
    // server is written only once every check has passed; on any error it is left as it was.
    server.host = std::string(parts.host);
    server.port = std::string(parts.port);
    return {};
}

bool isPseudoTerminal(const std::string& device) {
    char resolved[PATH_MAX];
    if (!realpath(device.c_str(), resolved)) return false;
    return std::string(resolved).rfind("/dev/pts/", 0) == 0;
}

}  // namespace modbussrv
