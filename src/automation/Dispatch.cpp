/*
 * Case-insensitive late binding: member names and ProgIDs are lower-cased in ASCII before lookup,
 * MemberTable maps them to handlers, and the free invoke and createObject turn a component's
 * ComponentError into an Error with a cleaned message. Factories live in one process-wide registry
 * guarded by a mutex. createObject copies the factory out under the lock and calls it after the
 * lock is released, so a factory may itself register or create classes.
 */
#include "Dispatch.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "Error.h"
#include "ObjectFactory.h"

namespace automation {

namespace {

unsigned char lowerAsciiChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Only A to Z change; bytes of UTF-8 sequences lie above 0x7F and pass unchanged.
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

}  // namespace

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(lowerAsciiChar(c));
    return out;
}

std::string methodNotSupported(const std::string& name) {
    return "Method '" + name + "' not supported by automation object";
}

std::string couldNotConvert(const char* fromKind, const char* toKind) {
    return std::string("Could not convert variant of type (") + fromKind + ") into type (" + toKind + ")";
}

std::string cleanComponentMessage(const std::string& description, std::int32_t code) {
    std::string text = description;
    // Trailing spaces, full stops and control characters are dropped, so "Port closed.\r\n"
    // becomes "Port closed" and "..." becomes empty.
    while (!text.empty()) {
        unsigned char c = static_cast<unsigned char>(text.back());
        if (c == ' ' || c == '.' || c < 0x20 || c == 0x7F) {
            text.pop_back();
        } else {
            break;
        }
    }
    if (!text.empty()) return text;
    // A small positive code is taken as an errno value, and the system's text is used unless it is
    // empty or the generic unknown-error text.
    if (code > 0 && code < 4096) {
        char buf[256];
        const char* sys = strerror_r(code, buf, sizeof buf);
        if (sys && std::strncmp(sys, "Unknown error", 13) != 0 && *sys) return sys;
    }
    char buf[32];
    // Anything else, such as the negative status codes, shows as eight hex digits of its bit
    // pattern: kCodeUnspecifiedFailure gives "OLE error 80004005".
    std::snprintf(buf, sizeof buf, "OLE error %.8X", static_cast<unsigned>(code));
    return buf;
}

Variant MemberTable::invoke(std::string_view name, InvokeKind kind, std::vector<Variant>& args) {
    // The name lower-cased on the stack: a lookup on every call allocates nothing.
    char lower[64];
    std::string longName;
    std::string_view key;
    // A name of up to 64 characters is lowered into the stack buffer, and a longer one takes the
    // allocating path. The map's std::less<> lets a string_view be looked up without building a
    // std::string.
    if (name.size() <= sizeof lower) {
        for (std::size_t i = 0; i < name.size(); ++i) lower[i] = static_cast<char>(lowerAsciiChar(name[i]));
        key = {lower, name.size()};
    } else {
        longName = lowerAscii(name);
        key = longName;
    }
    auto it = members_.find(key);
    // The error keeps the name as the caller spelled it, not lower-cased.
    if (it == members_.end()) throw Error(methodNotSupported(std::string(name)));
    return it->second(kind, args);
}

void MemberTable::addMember(std::string_view name, Handler handler) {
    // A later member with the same name in any case replaces the earlier one.
    members_[lowerAscii(name)] = std::move(handler);
}

void MemberTable::addProperty(std::string_view name, std::function<Variant()> get,
                              std::function<void(const Variant&)> put) {
    std::string shown(name);
    addMember(name,
              [get = std::move(get), put = std::move(put), shown](InvokeKind kind,
                                                                  std::vector<Variant>& args) -> Variant {
                  if (kind == InvokeKind::Put) {
                      if (args.empty())
                          throw ComponentError("Property '" + shown + "' needs a value", kCodeParamNotFound);
                      // Only the last argument is the value; any before it are ignored.
                      put(args.back());
                      return {};
                  }
                  return get();
              });
}

Variant invoke(const Variant& object, std::string_view name, InvokeKind kind, std::vector<Variant> args) {
    DispatchPtr target = object.toDispatch();
    try {
        return target->invoke(name, kind, args);
    } catch (const ComponentError& e) {
        throw Error(cleanComponentMessage(e.what(), e.code()));
    }
}

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, Factory> factories;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void registerClass(std::string_view progId, Factory factory) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.factories[lowerAscii(progId)] = std::move(factory);
}

void unregisterClass(std::string_view progId) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.factories.erase(lowerAscii(progId));
}

Variant createObject(std::string_view progId) {
    Factory factory;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.factories.find(lowerAscii(progId));
        if (it == r.factories.end()) throw Error(kInvalidClassString);
        factory = it->second;
    }
    try {
        DispatchPtr object = factory();
        if (!object) throw ComponentError("", kCodeUnspecifiedFailure);
        return Variant(std::move(object));
    } catch (const ComponentError& e) {
        throw Error(cleanComponentMessage(e.what(), e.code()));
    }
}

}  // namespace automation
