#include "RecordingComponent.h"

#include <map>
#include <mutex>

#include "automation/Error.h"
#include "automation/ObjectFactory.h"

using automation::InvokeKind;
using automation::Variant;

namespace testsupport {

struct RecordingComponent::State {
    std::mutex mutex;
    std::map<std::string, Handler> handlers;  // lower-case names
    std::map<std::string, bool> rejected;
    std::vector<std::string> journal;
    std::vector<RecordedCall> calls;
    int created = 0;
    int alive = 0;
    bool creationFails = false;
    std::string creationError;
    std::int32_t creationCode = 0;
};

namespace {

class FakeObject : public automation::Dispatch {
  public:
    FakeObject(std::shared_ptr<RecordingComponent::State> state, int id)
        : state_(std::move(state)), id_(id) {}
    ~FakeObject() override {
        std::lock_guard lock(state_->mutex);
        state_->journal.push_back("#" + std::to_string(id_) + " released");
        --state_->alive;
    }

    Variant invoke(std::string_view name, InvokeKind kind, std::vector<Variant>& args) override {
        std::string lname = automation::lowerAscii(name);
        RecordingComponent::Handler handler;
        {
            std::lock_guard lock(state_->mutex);
            RecordedCall call{id_, std::string(name), kind, {}, {}};
            for (const Variant& a : args) {
                call.args.push_back(a.deref());
                call.byRef.push_back(a.isReference());
            }
            state_->journal.push_back(describe(call));
            state_->calls.push_back(std::move(call));
            if (state_->rejected.count(lname))
                throw automation::Error(automation::methodNotSupported(std::string(name)));
            auto it = state_->handlers.find(lname);
            if (it != state_->handlers.end()) handler = it->second;
        }
        if (handler) return handler(id_, kind, args);
        if (kind == InvokeKind::Put) {
            properties_[lname] = args.empty() ? Variant() : args.back().deref();
            return {};
        }
        if (lname == "createtcpserver") return Variant(create(state_));
        if (kind == InvokeKind::Get) {
            auto it = properties_.find(lname);
            return it == properties_.end() ? Variant() : it->second;
        }
        return {};
    }

    static automation::DispatchPtr create(const std::shared_ptr<RecordingComponent::State>& state) {
        int id;
        {
            std::lock_guard lock(state->mutex);
            id = ++state->created;
            ++state->alive;
        }
        return std::make_shared<FakeObject>(state, id);
    }

  private:
    std::shared_ptr<RecordingComponent::State> state_;
    int id_;
    std::map<std::string, Variant> properties_;
};

}  // namespace

std::string describe(const Variant& value) {
    const Variant& v = value.deref();
    switch (v.kind()) {
        case Variant::Kind::Empty:
            return "Empty";
        case Variant::Kind::Null:
            return "Null";
        case Variant::Kind::Boolean:
            return v.toBool() ? "True" : "False";
        case Variant::Kind::Integer:
            return v.toText();
        case Variant::Kind::Int64:
            return v.toText() + "L";
        case Variant::Kind::Double:
            return v.toText() + "d";
        case Variant::Kind::Text:
            return "\"" + v.toText() + "\"";
        case Variant::Kind::Dispatch:
            return "Dispatch";
        case Variant::Kind::Array: {
            std::string s = "[";
            bool first = true;
            for (const Variant& e : v.elements()) {
                if (!first) s += ", ";
                first = false;
                s += describe(e);
            }
            return s + "]";
        }
        case Variant::Kind::Reference:
            break;
    }
    return "?";
}

std::string describe(const RecordedCall& call) {
    std::string s = "#" + std::to_string(call.object) + " " + call.name;
    auto arg = [&](std::size_t i) { return (call.byRef[i] ? "&" : "") + describe(call.args[i]); };
    switch (call.kind) {
        case InvokeKind::Put:
            return s + " = " + (call.args.empty() ? "?" : arg(call.args.size() - 1));
        case InvokeKind::Get:
            if (call.args.empty()) return s + "?";
            [[fallthrough]];
        case InvokeKind::Method: {
            s += "(";
            for (std::size_t i = 0; i < call.args.size(); ++i) s += (i ? ", " : "") + arg(i);
            return s + (call.kind == InvokeKind::Get ? ")?" : ")");
        }
    }
    return s;
}

RecordingComponent::RecordingComponent(std::string progId)
    : progId_(std::move(progId)), state_(std::make_shared<State>()) {
    automation::registerClass(progId_, [state = state_]() -> automation::DispatchPtr {
        {
            std::lock_guard lock(state->mutex);
            if (state->creationFails)
                throw automation::ComponentError(state->creationError, state->creationCode);
        }
        return FakeObject::create(state);
    });
}

RecordingComponent::~RecordingComponent() {
    automation::unregisterClass(progId_);
}

void RecordingComponent::on(const std::string& name, Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->handlers[automation::lowerAscii(name)] = std::move(handler);
}

void RecordingComponent::answer(const std::string& name, Variant value) {
    on(name, [value](int, InvokeKind, std::vector<Variant>&) { return value; });
}

void RecordingComponent::fail(const std::string& name, const std::string& description, std::int32_t code) {
    on(name, [description, code](int, InvokeKind, std::vector<Variant>&) -> Variant {
        throw automation::ComponentError(description, code);
    });
}

void RecordingComponent::reject(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    state_->rejected[automation::lowerAscii(name)] = true;
}

void RecordingComponent::failCreation(const std::string& description, std::int32_t code) {
    std::lock_guard lock(state_->mutex);
    state_->creationFails = true;
    state_->creationError = description;
    state_->creationCode = code;
}

void RecordingComponent::allowCreation() {
    std::lock_guard lock(state_->mutex);
    state_->creationFails = false;
}

std::vector<std::string> RecordingComponent::journal() const {
    std::lock_guard lock(state_->mutex);
    return state_->journal;
}

std::vector<RecordedCall> RecordingComponent::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

void RecordingComponent::clear() {
    std::lock_guard lock(state_->mutex);
    state_->journal.clear();
    state_->calls.clear();
}

int RecordingComponent::objectsCreated() const {
    std::lock_guard lock(state_->mutex);
    return state_->created;
}

int RecordingComponent::objectsAlive() const {
    std::lock_guard lock(state_->mutex);
    return state_->alive;
}

}  // namespace testsupport
