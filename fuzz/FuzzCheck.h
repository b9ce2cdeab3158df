#pragma once
// A fuzz target's own check: a broken invariant prints what failed and aborts, which
// libFuzzer reports as a finding with the input that caused it.
#include <cstdio>
#include <cstdlib>

namespace fuzzcheck {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace fuzzcheck

#define EXPECT(cond)                           \
    do {                                       \
        if (!(cond)) ::fuzzcheck::fail(#cond); \
    } while (0)
