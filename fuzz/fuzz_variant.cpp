// Variant conversions and array access on values built from fuzz bytes: every
// conversion either answers or raises an automation::Error, never anything else.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "automation/Error.h"
#include "automation/Variant.h"

using automation::Variant;

namespace {

// Takes one tag byte and builds a Variant whose kind is tag % 9. When the input runs out it gives
// an empty Variant. Arrays nest at most four levels deep: a call at depth 4 builds an array with
// no elements.
Variant build(const std::uint8_t*& p, const std::uint8_t* end, int depth) {
    if (p >= end) return {};
    std::uint8_t tag = *p++;
    // take zero-fills `out` before copying, so a short tail still gives a whole value. With 3
    // bytes left, an int32 gets those 3 bytes plus one zero byte. It advances p only by what it
    // copied.
    auto take = [&](void* out, std::size_t n) {
        std::memset(out, 0, n);
        std::size_t k = std::min<std::size_t>(n, static_cast<std::size_t>(end - p));
        std::memcpy(out, p, k);
        p += k;
    };
    switch (tag % 9) {
        case 0:
            return {};
        case 1:
            return Variant::null();
        case 2:
            // The boolean comes from the tag's high bit: tag 137 (137 % 9 = 2) gives true.
            return Variant(tag >= 128);
        case 3: {
            std::int32_t v;
            take(&v, sizeof v);
            return Variant(v);
        }
        case 4: {
            std::int64_t v;
            take(&v, sizeof v);
            return Variant(v);
        }
        case 5: {
            double v;
            take(&v, sizeof v);
            return Variant(v);
        }
        case 6: {
            // The length is the next byte mod 24, so a string has 0 to 23 characters, or fewer
            // when the input ends first.
            std::size_t n = p < end ? *p++ % 24 : 0;
            std::string s;
            while (n-- && p < end) s.push_back(static_cast<char>(*p++));
            return Variant(s);
        }
        default: {
            std::vector<Variant> elements;
            std::size_t n = p < end ? *p++ % 6 : 0;
            while (n-- && depth < 4) elements.push_back(build(p, end, depth + 1));
            return Variant(std::move(elements));
        }
    }
}

// Swallows only automation::Error. Any other exception reaches the fuzzer and is reported as a
// finding.
template <class F>
void guarded(F f) {
    try {
        f();
    } catch (const automation::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* p = data;
    Variant v = build(p, data + size, 0);
    Variant holder;
    // holder only ever receives a value through ref, so the kind check at the end tests that
    // storing through a reference keeps the value's kind.
    Variant ref = Variant::ref(holder);
    ref.assign(v);
    for (const Variant* x : {&v, &ref}) {
        guarded([&] { (void)x->toInt32(); });
        guarded([&] { (void)x->toInt64(); });
        guarded([&] { (void)x->toDouble(); });
        guarded([&] { (void)x->toBool(); });
        guarded([&] { (void)x->toText(); });
        guarded([&] { (void)x->equalsTrue(); });
        guarded([&] { (void)x->toDispatch(); });
        guarded([&] {
            // Indexes 0 to 7 run past arrays of at most five elements and are also tried on values
            // that are not arrays; each one must answer or raise Error.
            for (std::size_t i = 0; i < 8; ++i) (void)x->element(i).toInt32();
        });
    }
    // The value stored through a reference is the value itself (NaN aside, equal).
    if (v.valueKind() != holder.valueKind()) __builtin_trap();
    return 0;
}
