// Strict readers for records the service sends: a member that is missing or
// null keeps the record's default; a member of another kind makes the whole
// reply unreadable. Used inside the rough-cut and sign-in modules only; the
// failure is thrown inside a decoder and turned into an Error by Decoded.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/error.h"

namespace torvan::jsonstrict {

using nlohmann::json;

// A reply that does not fit the record.
class Mismatch : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a value is described in messages.
inline std::string KindOf(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_number()) return "a number";
  if (v.is_boolean()) return "true or false";
  if (v.is_array()) return "a list";
  if (v.is_object()) return "an object";
  return "a text";
}

[[noreturn]] inline void Fail(const std::string& key, const std::string& want, const json& got) {
  throw Mismatch("\"" + key + "\" should be " + want + ", not " + KindOf(got));
}

// The member `key` of `obj`, or nullptr when it is missing or null.
inline const json* Member(const json& obj, const std::string& key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

inline void TextValue(const std::string& key, const json& v, std::string& out) {
  if (v.is_null()) return;
  if (!v.is_string()) Fail(key, "a text", v);
  out = v.get<std::string>();
}

inline void IntValue(const std::string& key, const json& v, int64_t& out) {
  if (v.is_null()) return;
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
  } else if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(v.get<uint64_t>());
  } else {
    Fail(key, "a whole number", v);
  }
}

inline void Text(const json& obj, const std::string& key, std::string& out) {
  if (const json* v = Member(obj, key)) TextValue(key, *v, out);
}

inline void Int(const json& obj, const std::string& key, int64_t& out) {
  if (const json* v = Member(obj, key)) IntValue(key, *v, out);
}

inline void Int(const json& obj, const std::string& key, int& out) {
  int64_t wide = out;
  Int(obj, key, wide);
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    Fail(key, "a smaller whole number", obj.at(key));
  }
  out = static_cast<int>(wide);
}

inline void Float(const json& obj, const std::string& key, double& out) {
  const json* v = Member(obj, key);
  if (!v) return;
  if (!v->is_number()) Fail(key, "a number", *v);
  out = v->get<double>();
}

inline void Flag(const json& obj, const std::string& key, bool& out) {
  const json* v = Member(obj, key);
  if (!v) return;
  if (!v->is_boolean()) Fail(key, "true or false", *v);
  out = v->get<bool>();
}

inline void OptionalText(const json& obj, const std::string& key, std::optional<std::string>& out) {
  const json* v = Member(obj, key);
  if (!v) return;
  std::string s;
  TextValue(key, *v, s);
  out = std::move(s);
}

inline void OptionalInt(const json& obj, const std::string& key, std::optional<int64_t>& out) {
  const json* v = Member(obj, key);
  if (!v) return;
  int64_t n = 0;
  IntValue(key, *v, n);
  out = n;
}

// The member `key` as an object, or nullptr when missing or null.
inline const json* Object(const json& obj, const std::string& key) {
  const json* v = Member(obj, key);
  if (v && !v->is_object()) Fail(key, "an object", *v);
  return v;
}

// The member `key` as a list, or nullptr when missing or null.
inline const json* List(const json& obj, const std::string& key) {
  const json* v = Member(obj, key);
  if (v && !v->is_array()) Fail(key, "a list", *v);
  return v;
}

// The whole text must be one JSON object.
inline json ParseObject(std::string_view text) {
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) throw Mismatch("the reply is not JSON");
  if (!doc.is_object()) throw Mismatch("the reply should be an object, not " + KindOf(doc));
  return doc;
}

// Runs a decoder; a mismatch or a library failure becomes an Error.
template <class F>
Error Decoded(F&& decode) {
  try {
    decode();
    return {};
  } catch (const std::exception& e) {
    return NewError(e.what());
  }
}

}  // namespace torvan::jsonstrict
