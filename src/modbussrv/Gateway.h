#pragma once
// The TCP-to-RTU gateway that "CreateTCPServer" answers: an automation object with
// "ServerAddress", "ServerPort" and "StartServer".
#include <memory>

#include "automation/Variant.h"
#include "modbussrv/RawLine.h"

namespace modbussrv {

automation::DispatchPtr createGateway(std::weak_ptr<RawLine> line);

}  // namespace modbussrv
