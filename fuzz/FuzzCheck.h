// A fuzz target's invariant: when it does not hold, the target says which and aborts, so that
// libFuzzer (or the replay driver) keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace zornik::fuzz {

inline void Require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace zornik::fuzz
