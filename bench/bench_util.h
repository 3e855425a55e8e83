// Small helpers shared by the benchmarks: timing, medians and taking turns.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace torvan::bench {

// Runs fn `runs` times and returns the median wall time in milliseconds.
inline double MedianMs(int runs, const std::function<void()>& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    fn();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The median of `values` (the mean of the middle two for an even count; 0
// for none).
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs `first` then `second` on even runs and the other way round on odd
// ones, so neither side always follows the other.
inline void InTurn(int run, const std::function<void()>& first, const std::function<void()>& second) {
  if (run % 2 == 0) {
    first();
    second();
  } else {
    second();
    first();
  }
}

}  // namespace torvan::bench
