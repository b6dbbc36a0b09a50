// A small seeded random generator (SplitMix64) whose sequence is the same on every platform and
// every run, so a bad line reproduced with a seed misbehaves the same way each time.
#pragma once

#include <cstdint>

namespace zornik::sim {

class Rng {
 public:
  // Generators with the same seed and different streams give unrelated sequences.
  explicit Rng(std::uint64_t seed, std::uint64_t stream = 0)
      : state_(seed ^ (stream * 0xD1B54A32D192ED03ULL)) {
    Next();  // mixes seed and stream before the first number is handed out
  }

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // Uniform in [0, 1), 53 bits.
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

  // True with probability p: never for p <= 0, always for p >= 1.
  bool Chance(double p) { return Uniform() < p; }

  // Uniform in [low, high], both included (low <= high).
  std::uint64_t Between(std::uint64_t low, std::uint64_t high) {
    return low + Next() % (high - low + 1);
  }

 private:
  std::uint64_t state_;
};

}  // namespace zornik::sim
