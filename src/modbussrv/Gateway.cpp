/*
 * Holds the settings that the properties write under one mutex, and turns them into a running
 * Server only when StartServer is called. Each start compares the address, the port text and a
 * policy text built from the other settings with those of the running server, and keeps that
 * server when all three match. The Events sink and the activity counts are shared with every
 * server the object starts.
 */
#include "Gateway.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "ClientFilter.h"
#include "GatewayServer.h"
#include "automation/Dispatch.h"
#include "automation/Error.h"
#include "automation/IntegerText.h"
#include "wire/UniqueFd.h"

// The gateway as the component hands it out: its late-bound members ("ServerAddress",
// "ServerPort", "StartServer", ...) over a server (GatewayServer.h) started anew by each
// start whose address, port or policy changed.
namespace modbussrv {

namespace {

using namespace gatewaynet;

class GatewayObject : public automation::MemberTable {
  public:
    GatewayObject(std::weak_ptr<RawLine> line, std::shared_ptr<Events> events)
        : line_(std::move(line)), events_(events ? std::move(events) : std::make_shared<Events>()) {
        addProperty(
            "ServerAddress",
            [this] {
                std::lock_guard lock(mutex_);
                return automation::Variant(address_);
            },
            [this](const automation::Variant& v) {
                // Each setter converts the Variant before taking the lock, so a conversion that
                // throws changes nothing.
                std::string text = v.toText();
                std::lock_guard lock(mutex_);
                address_ = std::move(text);
            });
        addProperty(
            "ServerPort",
            [this] {
                std::lock_guard lock(mutex_);
                // With port 0 the system chose one: answer the port in use.
                if (server_ && runningPort_ == "0")
                    return automation::Variant(automation::decimalText(server_->port()));
                return automation::Variant(port_);
            },
            [this](const automation::Variant& v) {
                std::string text = v.toText();
                std::lock_guard lock(mutex_);
                port_ = std::move(text);
            });
        addProperty(
            "AllowedClients",
            [this] {
                std::lock_guard lock(mutex_);
                return automation::Variant(allowed_);
            },
            [this](const automation::Variant& v) {
                std::string text = v.toText();
                Failure why;
                // Parsing happens before the lock and a failure throws with the parser's code, so
                // allowed_ and filter_ change together or not at all.
                std::optional<ClientFilter> filter = ClientFilter::parse(text, why);
                if (!filter) throw automation::ComponentError("AllowedClients: " + why.text, why.code);
                std::lock_guard lock(mutex_);
                allowed_ = std::move(text);
                filter_ = std::move(*filter);
            });
        addProperty(
            "ReadOnly",
            [this] {
                std::lock_guard lock(mutex_);
                return automation::Variant(readOnly_);
            },
            [this](const automation::Variant& v) {
                const bool on = v.toBool();
                std::lock_guard lock(mutex_);
                readOnly_ = on;
            });
        addProperty(
            "MaxClients",
            [this] {
                std::lock_guard lock(mutex_);
                return automation::Variant(static_cast<std::int32_t>(maxClients_));
            },
            [this](const automation::Variant& v) {
                const std::int32_t n = v.toInt32();
                // Checked as a signed number before the cast, so a negative value is refused
                // rather than stored as a huge count.
                if (n < 1 || n > static_cast<std::int32_t>(kMaxClients))
                    throw automation::ComponentError(
                        "MaxClients " + std::to_string(n) + " is outside 1 to " + std::to_string(kMaxClients),
                        EINVAL);
                std::lock_guard lock(mutex_);
                maxClients_ = static_cast<std::size_t>(n);
            });
        addProperty(
            "FrameTimeOut",
            [this] {
                std::lock_guard lock(mutex_);
                return automation::Variant(static_cast<std::int32_t>(frameTimeOut_.count()));
            },
            [this](const automation::Variant& v) {
                const std::int32_t ms = v.toInt32();
                if (ms < kMinFrameTimeOutMs || ms > kMaxFrameTimeOutMs)
                    throw automation::ComponentError("FrameTimeOut " + std::to_string(ms) + " is outside " +
                                                         std::to_string(kMinFrameTimeOutMs) + " to " +
                                                         std::to_string(kMaxFrameTimeOutMs) + " ms",
                                                     EINVAL);
                std::lock_guard lock(mutex_);
                frameTimeOut_ = std::chrono::milliseconds(ms);
            });
        addMember("StartServer", [this](automation::InvokeKind, std::vector<automation::Variant>&) {
            start();
            return automation::Variant();
        });
    }

    // Releasing the server under the mutex ends it before any other member of the object is
    // destroyed.
    ~GatewayObject() override {
        std::lock_guard lock(mutex_);
        server_.reset();
    }

    std::shared_ptr<const GatewayActivity> activity() const { return activity_; }

  private:
    void start() {
        std::lock_guard lock(mutex_);
        std::uint16_t port = parsePort(port_);
        const std::string policy = allowed_ + (readOnly_ ? "/ro/" : "/rw/") + std::to_string(maxClients_) +
                                   "/" + std::to_string(frameTimeOut_.count());
        if (server_) {
            // Already serving there, as asked.
            if (address_ == runningAddress_ && port_ == runningPort_ && policy == runningPolicy_) return;
            // The old server goes before the new listener opens, so the same address and port can
            // be bound again; if opening then fails, no server runs.
            server_.reset();
        }
        UniqueFd listener = openListener(address_, port);
        server_ = std::make_unique<Server>(line_, std::move(listener), activity_,
                                           Policy{filter_, readOnly_, maxClients_, frameTimeOut_, events_});
        runningAddress_ = address_;
        runningPort_ = port_;
        runningPolicy_ = policy;
    }

    // Held weakly, so the gateway does not keep the line alive; the server locks it when it needs
    // it.
    std::weak_ptr<RawLine> line_;
    std::mutex mutex_;
    std::string address_;
    std::string port_;
    std::string runningAddress_;
    std::string runningPort_;
    std::string allowed_;
    ClientFilter filter_;
    bool readOnly_ = false;
    std::size_t maxClients_ = kMaxClients;
    std::chrono::milliseconds frameTimeOut_{kFrameTimeOutMs};
    std::string runningPolicy_;
    const std::shared_ptr<Events> events_;
    std::unique_ptr<Server> server_;
    // Made once and shared with every server this object starts, so the counts, accepted above
    // all, run on across starts and can outlive the object through activityOf.
    const std::shared_ptr<GatewayActivity> activity_ = std::make_shared<GatewayActivity>();
};

}  // namespace

automation::DispatchPtr createGateway(std::weak_ptr<RawLine> line, std::shared_ptr<Events> events) {
    return std::make_shared<GatewayObject>(std::move(line), std::move(events));
}

std::shared_ptr<const GatewayActivity> activityOf(const automation::DispatchPtr& gateway) {
    // dynamic_cast answers null for a null pointer or for any other kind of object.
    auto* object = dynamic_cast<const GatewayObject*>(gateway.get());
    return object ? object->activity() : nullptr;
}

}  // namespace modbussrv
