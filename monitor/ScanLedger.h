// What one bus scan has heard from each address: the receiver thread marks the answers, clean or
// spoiled, and the engine reads which addresses to ask once more. Every access is one atomic load,
// store or exchange of one address's marks, so neither side ever waits for the other.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace zornik {

class ScanLedger {
 public:
  // A new scan: nothing heard, nothing asked. Called before Scanning is set.
  void Clear() {
    for (auto& marks : marks_) {
      marks.store(0);
    }
    asked_.store(0);
  }

  // The engine is about to send the status query to `address`.
  void Asking(std::uint8_t address) { asked_.store(address); }

  // A clean answer from `address` (receiver thread). True the first time in this scan: the
  // address is to be listed. An answer that comes while another address is asked is late.
  bool Answered(std::uint8_t address) {
    const std::uint8_t late = address != asked_.load() ? kLate : 0;
    const std::uint8_t before = marks_[address].fetch_or(static_cast<std::uint8_t>(kListed | late));
    return (before & kListed) == 0;
  }

  // An answer from `address` that came spoiled (receiver thread).
  void Spoiled(std::uint8_t address) { marks_[address].fetch_or(kSpoiled); }

  // The addresses from `first` to `last` to ask once more, in order: those whose answer came
  // late, and those whose answer came spoiled and never clean.
  // The addresses listed by the scan, in order.
  std::vector<std::uint8_t> Listed() const {
    std::vector<std::uint8_t> listed;
    for (unsigned a = 0; a < marks_.size(); ++a) {
      if ((marks_[a].load() & kListed) != 0) {
        listed.push_back(static_cast<std::uint8_t>(a));
      }
    }
    return listed;
  }
  std::vector<std::uint8_t> ToAskAgain(std::uint8_t first, std::uint8_t last) const {
    std::vector<std::uint8_t> again;
    for (unsigned a = first; a <= last; ++a) {
      const std::uint8_t marks = marks_[a].load();
      if ((marks & kLate) != 0 || (marks & (kSpoiled | kListed)) == kSpoiled) {
        again.push_back(static_cast<std::uint8_t>(a));
      }
    }
    return again;
  }

 private:
  static constexpr std::uint8_t kListed = 1;
  static constexpr std::uint8_t kLate = 2;
  static constexpr std::uint8_t kSpoiled = 4;

  std::array<std::atomic<std::uint8_t>, 256> marks_{};
  std::atomic<std::uint8_t> asked_{0};
};

}  // namespace zornik
