/*
 * Implements the value type: a std::variant whose alternative index is the Kind, with references
 * stored as raw pointers to the caller's Variant. Every reader first follows deref() to the end of
 * a reference chain, then converts by kind. Conversions that cannot apply throw Error through
 * failConversion, with the kind names from kindName. Arrays are shared immutable vectors, so
 * copying a Variant never copies its elements.
 */
#include "Variant.h"

#include <strings.h>

#include <cmath>

#include "Error.h"
#include "IntegerText.h"
#include "Rounding.h"

namespace automation {

namespace {

// Values at or beyond 2^63 in magnitude have no 64-bit integer.
constexpr double kTwo63 = 9223372036854775808.0;

[[noreturn]] void failConversion(Variant::Kind from, const char* to) {
    throw Error(couldNotConvert(Variant::kindName(from), to));
}

std::int64_t roundDouble(double d, const char* to) {
    // Out-of-range and non-finite doubles fail before the cast, because converting them to int64
    // would be undefined; 1e19 fails, while 2.5 rounds to 2.
    if (!std::isfinite(d) || d >= kTwo63 || d < -kTwo63) failConversion(Variant::Kind::Double, to);
    double r = roundHalfEven(d);
    if (r >= kTwo63) failConversion(Variant::Kind::Double, to);
    return static_cast<std::int64_t>(r);
}

}  // namespace

Variant::Variant(DispatchPtr v) {
    // A null pointer leaves the value Empty, so toDispatch on it fails as it does for any value
    // that holds no object.
    if (v) value_ = std::move(v);
}

Variant::Variant(std::vector<Variant> elements)
    : value_(std::make_shared<const std::vector<Variant>>(std::move(elements))) {}

Variant Variant::null() {
    Variant v;
    v.value_ = NullTag{};
    return v;
}

Variant Variant::ref(Variant& target) {
    Variant v;
    // The pointer goes to the end of target's chain, so a reference to a reference never forms;
    // target must outlive every copy of the result.
    v.value_ = &target.deref();
    return v;
}

Variant::Kind Variant::kind() const {
    // Relies on Kind listing its enumerators in the same order as value_'s alternatives.
    return static_cast<Kind>(value_.index());
}

Variant::Kind Variant::valueKind() const {
    return deref().kind();
}

const char* Variant::kindName(Kind kind) {
    switch (kind) {
        case Kind::Empty:
            return "Empty";
        case Kind::Null:
            return "Null";
        case Kind::Boolean:
            return "Boolean";
        case Kind::Integer:
            return "Integer";
        case Kind::Int64:
            return "Int64";
        case Kind::Double:
            return "Double";
        case Kind::Text:
            // Text reports as OleStr, the name used in conversion messages.
            return "OleStr";
        case Kind::Dispatch:
            return "Dispatch";
        case Kind::Array:
            return "Array";
        case Kind::Reference:
            return "ByRef";
    }
    return "Unknown";
}

const Variant& Variant::deref() const {
    const Variant* v = this;
    while (auto p = std::get_if<Variant*>(&v->value_)) v = *p;
    return *v;
}

Variant& Variant::deref() {
    Variant* v = this;
    while (auto p = std::get_if<Variant*>(&v->value_)) v = *p;
    return *v;
}

void Variant::assign(Variant value) {
    Variant& target = deref();
    if (!value.isReference()) {
        // A plain value replaces the target, so a callee assigning 5 to a by-reference argument
        // changes the caller's variable.
        target = std::move(value);
        return;
    }
    // A reference stored into its own target would make a cycle; store the value instead.
    Variant plain = value.deref();
    target = std::move(plain);
}

std::int64_t Variant::toInt64() const {
    const Variant& v = deref();
    switch (v.kind()) {
        case Kind::Empty:
            return 0;
        case Kind::Boolean:
            return std::get<bool>(v.value_) ? -1 : 0;
        case Kind::Integer:
            return std::get<std::int32_t>(v.value_);
        case Kind::Int64:
            return std::get<std::int64_t>(v.value_);
        case Kind::Double:
            return roundDouble(std::get<double>(v.value_), "Int64");
        case Kind::Text:
            if (auto n = parseInteger(std::get<std::string>(v.value_))) return *n;
            break;
        default:
            break;
    }
    failConversion(v.kind(), "Int64");
}

std::int32_t Variant::toInt32() const {
    const Variant& v = deref();
    switch (v.kind()) {
        case Kind::Empty:
            return 0;
        case Kind::Boolean:
            return std::get<bool>(v.value_) ? -1 : 0;
        case Kind::Integer:
            return std::get<std::int32_t>(v.value_);
        case Kind::Int64:
            // Keeps the low 32 bits: 4294967297 (2^32 + 1) becomes 1, and 2147483648 becomes
            // -2147483648.
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::get<std::int64_t>(v.value_)));
        case Kind::Double:
            // The double is rounded through int64 first and then cut to 32 bits the same way, so
            // 2.5 gives 2 and 4294967296.0 gives 0.
            return static_cast<std::int32_t>(
                static_cast<std::uint32_t>(roundDouble(std::get<double>(v.value_), "Integer")));
        case Kind::Text:
            if (auto n = parseInteger(std::get<std::string>(v.value_))) return *n;
            break;
        default:
            break;
    }
    failConversion(v.kind(), "Integer");
}

double Variant::toDouble() const {
    const Variant& v = deref();
    switch (v.kind()) {
        case Kind::Double:
            return std::get<double>(v.value_);
        case Kind::Empty:
        case Kind::Boolean:
        case Kind::Integer:
        case Kind::Int64:
            // Non-double numbers go through toInt64, so true becomes -1.0 and Empty becomes 0.0.
            return static_cast<double>(v.toInt64());
        case Kind::Text:
            // Text takes only the integer forms of parseInteger, so "1.5" fails.
            if (auto n = parseInteger(std::get<std::string>(v.value_))) return *n;
            break;
        default:
            break;
    }
    failConversion(v.kind(), "Double");
}

bool Variant::toBool() const {
    const Variant& v = deref();
    switch (v.kind()) {
        case Kind::Empty:
            return false;
        case Kind::Boolean:
            return std::get<bool>(v.value_);
        case Kind::Integer:
            return std::get<std::int32_t>(v.value_) != 0;
        case Kind::Int64:
            return std::get<std::int64_t>(v.value_) != 0;
        case Kind::Double:
            return std::get<double>(v.value_) != 0.0;
        case Kind::Text: {
            const std::string& s = std::get<std::string>(v.value_);
            // "TRUE" or "False" in any case is read first; any other text must be an integer, with
            // nonzero meaning true.
            if (strcasecmp(s.c_str(), "true") == 0) return true;
            if (strcasecmp(s.c_str(), "false") == 0) return false;
            if (auto n = parseInteger(s)) return *n != 0;
            break;
        }
        default:
            break;
    }
    failConversion(v.kind(), "Boolean");
}

std::string Variant::toText() const {
    const Variant& v = deref();
    switch (v.kind()) {
        case Kind::Empty:
            return {};
        case Kind::Boolean:
            return std::get<bool>(v.value_) ? "True" : "False";
        case Kind::Integer:
        case Kind::Int64:
            return decimalText(v.toInt64());
        case Kind::Double: {
            char buf[32];
            // Fifteen significant digits: 0.1 shows as 0.1 and 1e20 as 1e+20.
            std::snprintf(buf, sizeof buf, "%.15g", std::get<double>(v.value_));
            return buf;
        }
        case Kind::Text:
            return std::get<std::string>(v.value_);
        default:
            break;
    }
    failConversion(v.kind(), "OleStr");
}

DispatchPtr Variant::toDispatch() const {
    const Variant& v = deref();
    if (auto p = std::get_if<DispatchPtr>(&v.value_)) return *p;
    throw Error(kInvalidVariantOperation);
}

const std::vector<Variant>& Variant::elements() const {
    const Variant& v = deref();
    // Arrays sit behind shared pointers, so the answer refers to storage shared by every copy of
    // this Variant.
    if (auto p = std::get_if<Array>(&v.value_)) return **p;
    throw Error(kInvalidArgument);
}

const Variant& Variant::element(std::size_t index) const {
    const auto& all = elements();
    if (index >= all.size()) throw Error(kIndexOutOfBounds);
    return all[index];
}

bool Variant::equalsTrue() const {
    const Variant& v = deref();
    switch (v.kind()) {
        case Kind::Boolean:
            return std::get<bool>(v.value_);
        case Kind::Integer:
            // True as a number is -1, so an Integer 1 is not true here even though toBool calls it
            // true.
            return std::get<std::int32_t>(v.value_) == -1;
        case Kind::Int64:
            return std::get<std::int64_t>(v.value_) == -1;
        case Kind::Double:
            return std::get<double>(v.value_) == -1.0;
        default:
            return false;
    }
}

bool operator==(const Variant& a, const Variant& b) {
    const Variant& x = a.deref();
    const Variant& y = b.deref();
    if (x.kind() != y.kind()) return false;
    // Arrays compare element by element rather than by pointer. Every other kind compares its
    // stored value, so Integer 1 and Int64 1 differ because their kinds differ.
    if (x.kind() == Variant::Kind::Array) return x.elements() == y.elements();
    return x.value_ == y.value_;
}

}  // namespace automation
