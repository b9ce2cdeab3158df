#pragma once
// An automation value: what late-bound calls pass and answer. A Variant is a value
// type; arrays and dispatch objects are shared, a reference points at the caller's
// Variant (a by-reference argument).
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace automation {

class Dispatch;
using DispatchPtr = std::shared_ptr<Dispatch>;

class Variant {
  public:
    enum class Kind { Empty, Null, Boolean, Integer, Int64, Double, Text, Dispatch, Array, Reference };

    Variant() = default;
    Variant(bool v) : value_(v) {}
    Variant(std::int32_t v) : value_(v) {}
    Variant(std::int64_t v) : value_(v) {}
    Variant(double v) : value_(v) {}
    Variant(std::string v) : value_(std::move(v)) {}
    Variant(const char* v) : value_(std::string(v)) {}
    Variant(DispatchPtr v);
    Variant(std::vector<Variant> elements);

    static Variant null();
    // A by-reference argument: the callee reads and writes `target` through it.
    static Variant ref(Variant& target);

    Kind kind() const;                       // of this value itself (Reference for a reference)
    Kind valueKind() const;                  // of the value seen through references
    static const char* kindName(Kind kind);  // "Empty", "Null", "Boolean", "Integer", ...

    bool isEmpty() const { return valueKind() == Kind::Empty; }
    bool isReference() const { return kind() == Kind::Reference; }

    const Variant& deref() const;
    Variant& deref();
    // Stores into the referenced variable (or into this one when it is no reference).
    void assign(Variant value);

    // Conversions; each fails with "Could not convert variant of type (X) into type (Y)".
    // Integers keep their low 32 bits; doubles round to nearest, ties to even; empty is 0.
    std::int32_t toInt32() const;
    std::int64_t toInt64() const;
    double toDouble() const;
    bool toBool() const;  // empty and zero are false
    std::string toText() const;
    // Fails with "Invalid variant operation" when this holds no dispatch object.
    DispatchPtr toDispatch() const;

    // Array access: "Invalid argument" when this holds no array,
    // "Variant array index out of bounds" past its end.
    const std::vector<Variant>& elements() const;
    const Variant& element(std::size_t index) const;

    // Comparison with True as a number: true only for the value -1 (or a true boolean).
    bool equalsTrue() const;

    friend bool operator==(const Variant& a, const Variant& b);

  private:
    struct NullTag {
        bool operator==(const NullTag&) const = default;
    };
    using Array = std::shared_ptr<const std::vector<Variant>>;
    std::variant<std::monostate, NullTag, bool, std::int32_t, std::int64_t, double, std::string, DispatchPtr,
                 Array, Variant*>
        value_;
};

}  // namespace automation
