#pragma once
// Late binding: members are named at every call and resolved by the object,
// regardless of case.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Variant.h"

namespace automation {

enum class InvokeKind {
    Method,  // a method call whose result is not asked for
    Get,     // method-or-property-read: a call that answers
    Put,     // property write: the value is the last argument
};

class Dispatch {
  public:
    virtual ~Dispatch() = default;
    // Arguments may hold references to the caller's variables (Variant::ref).
    // Raises Error for "Method '%s' not supported by automation object", or
    // ComponentError for the object's own failures.
    virtual Variant invoke(std::string_view name, InvokeKind kind, std::vector<Variant>& args) = 0;
};

// A Dispatch whose members are looked up in a table by name, regardless of case.
class MemberTable : public Dispatch {
  public:
    using Handler = std::function<Variant(InvokeKind kind, std::vector<Variant>& args)>;
    Variant invoke(std::string_view name, InvokeKind kind, std::vector<Variant>& args) override;

  protected:
    void addMember(std::string_view name, Handler handler);
    // A property: reading answers get(); writing passes the value to put().
    void addProperty(std::string_view name, std::function<Variant()> get,
                     std::function<void(const Variant&)> put);

  private:
    std::map<std::string, Handler, std::less<>> members_;  // by lower-cased name
};

std::string lowerAscii(std::string_view text);

// The program's calls. Each fails with "Invalid variant operation" when `object`
// holds no dispatch object, and turns a ComponentError into an Error with the
// cleaned message.
Variant invoke(const Variant& object, std::string_view name, InvokeKind kind, std::vector<Variant> args);

// The arguments of a call, each made in place (a braced list would copy every one).
template <class... A>
std::vector<Variant> arguments(A&&... args) {
    std::vector<Variant> list;
    list.reserve(sizeof...(A));
    (list.emplace_back(std::forward<A>(args)), ...);
    return list;
}

template <class... A>
Variant call(const Variant& object, std::string_view name, A&&... args) {
    return invoke(object, name, InvokeKind::Method, arguments(std::forward<A>(args)...));
}
template <class... A>
Variant get(const Variant& object, std::string_view name, A&&... args) {
    return invoke(object, name, InvokeKind::Get, arguments(std::forward<A>(args)...));
}
inline void put(const Variant& object, std::string_view name, Variant value) {
    invoke(object, name, InvokeKind::Put, {std::move(value)});
}

}  // namespace automation
