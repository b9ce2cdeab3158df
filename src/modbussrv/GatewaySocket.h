#pragma once
// The gateway's sockets: its listener and the options of a client's connection.
#include <cstdint>
#include <string>

#include "wire/UniqueFd.h"

namespace modbussrv::gatewaynet {

inline constexpr int kBacklog = 64;

// TCP_NODELAY and keepalive on a client's connection.
void setClientOptions(int fd);
// The socket's pending error (SO_ERROR), or errno when it cannot be read.
int socketError(int fd);
// Throws the component's error for `code` (an errno value) with the system's text.
[[noreturn]] void raiseErrno(int code);
// "ServerPort": digits only, 0 to 65535.
std::uint16_t parsePort(const std::string& text);
// Binds and listens on `address` (as typed: a numeric address, or a name that
// resolves to local addresses) and `port`.
wire::UniqueFd openListener(const std::string& address, std::uint16_t port);
// The port a listener is bound to, 0 when it cannot be told.
std::uint16_t localPort(int fd);

}  // namespace modbussrv::gatewaynet
