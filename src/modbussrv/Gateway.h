#pragma once
// The TCP-to-RTU gateway that "CreateTCPServer" answers: an automation object with
// "ServerAddress", "ServerPort" and "StartServer".
//
// "ServerAddress" is the local address to bind, exactly as typed (no wildcard is
// added); "ServerPort" the TCP port, digits only ("0" picks a free port, and reading
// "ServerPort" then answers the port in use). "StartServer" binds and listens, or
// raises with the system's reason. The gateway serves up to 32 Modbus TCP clients on
// two threads of its own (one for the network, one for the line); each request becomes
// one transaction on `line`, with the unit identifier as slave address. Releasing the object stops the
// listener, closes every client and joins its threads before it returns, so the port can be bound again at
// once.
#include <memory>

#include "RawLine.h"
#include "automation/Variant.h"

namespace modbussrv {

automation::DispatchPtr createGateway(std::weak_ptr<RawLine> line);

}  // namespace modbussrv
