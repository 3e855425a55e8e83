// Member readers for records loaded from JSON: a member that is missing or of
// the wrong type leaves the default already in `out`.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/store/timestamp.h"

namespace torvan::jsonread {

// When j is not an object, find returns end(), so the member counts as missing.
inline void Read(const nlohmann::json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) out = it->get<std::string>();
}

inline void Read(const nlohmann::json& j, const char* key, double& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_number()) out = it->get<double>();
}

inline void Read(const nlohmann::json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_boolean()) out = it->get<bool>();
}

// Takes only whole numbers that Int can hold; 3.0 or an out-of-range number leaves the default
// instead of being rounded or wrapped.
template <class Int>
void ReadInt(const nlohmann::json& j, const char* key, Int& out) {
  auto it = j.find(key);
  if (it == j.end()) return;
  // The parser stores non-negative whole numbers as unsigned, so they are compared as uint64_t:
  // for int, 3000000000 is above 2147483647 and is dropped. Negative ones reach the signed branch.
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    if (v <= static_cast<uint64_t>(std::numeric_limits<Int>::max())) out = static_cast<Int>(v);
  } else if (it->is_number_integer()) {
    auto v = it->get<int64_t>();
    if (v >= std::numeric_limits<Int>::min() && v <= std::numeric_limits<Int>::max()) out = static_cast<Int>(v);
  }
}

inline void Read(const nlohmann::json& j, const char* key, int& out) { ReadInt(j, key, out); }
inline void Read(const nlohmann::json& j, const char* key, int64_t& out) { ReadInt(j, key, out); }

inline void Read(const nlohmann::json& j, const char* key, Timestamp& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) {
    if (auto t = Timestamp::Parse(it->get<std::string>())) out = *t;
  }
}

inline void Read(const nlohmann::json& j, const char* key, std::vector<std::string>& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return;
  // An array replaces the default even when it is empty; entries that are not texts are skipped,
  // so ["a", 1, "b"] gives a and b.
  out.clear();
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
}

// The member if it is an object, else nullptr.
inline const nlohmann::json* Object(const nlohmann::json& j, const char* key) {
  // The pointer leads into j and must not be used after j is changed or destroyed.
  auto it = j.find(key);
  return it != j.end() && it->is_object() ? &*it : nullptr;
}

}  // namespace torvan::jsonread
