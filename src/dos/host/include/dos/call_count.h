// The calls of the host layer that look at names, counted, and the rule
// of every answer that the layer keeps between calls: an answer noted at
// one call still holds while no other call has come (nothing can have been
// learnt since), and at the very next call for what a search presented.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace dos {

class CallCount {
 public:
  // One more call (HostServices::Gate::enter, the only way in).
  void next() { ++count_; }
  std::uint64_t now() const { return count_; }
  // Whether the call noted as at is the one right before this one.
  bool right_after(std::uint64_t at) const { return at + 1 == count_; }

 private:
  std::uint64_t count_ = 0;
};

// An answer kept for as long as no call of the layer came between: taken
// once, and only while it holds.
template <class T>
class UntilNextCall {
 public:
  void keep(T value, const CallCount& calls) { kept_.emplace(std::move(value), calls.now()); }
  std::optional<T> take(const CallCount& calls) {
    std::optional<std::pair<T, std::uint64_t>> kept = std::exchange(kept_, std::nullopt);
    if (kept && kept->second == calls.now()) return std::move(kept->first);
    return std::nullopt;
  }

 private:
  std::optional<std::pair<T, std::uint64_t>> kept_;
};

}  // namespace dos
