#include "Gateway.h"

#include "automation/Dispatch.h"

namespace modbussrv {

namespace {
class NoGateway : public automation::MemberTable {};
}  // namespace

// Not built yet.
automation::DispatchPtr createGateway(std::weak_ptr<RawLine>) { return std::make_shared<NoGateway>(); }

}  // namespace modbussrv
