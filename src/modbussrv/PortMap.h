#pragma once
// Serial port numbers to devices. Port N names, in this order: the environment variable
// MODBUSSRV_COM<N>; a line "COM<N>=/dev/..." in ~/.config/modbussrv/ports.conf; the
// same line in /etc/modbussrv/ports.conf; otherwise /dev/ttyS<N-1>. A device may also be
// a serial device server, "tcp://HOST:PORT" ("tcp://[::1]:4001"): the raw RTU bytes of
// its serial port over a TCP connection.
#include <string>

namespace modbussrv {

struct PortSources {
    std::string userFile;    // empty: $HOME/.config/modbussrv/ports.conf
    std::string systemFile;  // empty: /etc/modbussrv/ports.conf
};

// The device of port `port` (at least 1).
std::string devicePath(int port, const PortSources& sources = {});

// The value of the line "COM<port>=..." in `file` (key regardless of case, blanks around
// key and value ignored, '#' starts a comment line); empty when there is none.
std::string lookUpPortsFile(const std::string& file, int port);

// A device server named by a device "tcp://HOST:PORT".
struct DeviceServer {
    std::string host, port;
};
// True when `device` names a device server (it starts with "tcp://").
bool isDeviceServer(const std::string& device);
// Takes "tcp://HOST:PORT" apart: empty when it is sound, else what is wrong with it.
std::string parseDeviceServer(const std::string& device, DeviceServer& server);

// True when `device`, with its links resolved, is a pseudo-terminal (/dev/pts/...).
bool isPseudoTerminal(const std::string& device);

}  // namespace modbussrv
