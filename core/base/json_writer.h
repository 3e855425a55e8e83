// A streaming JSON writer for large documents (the queue file): values go
// straight into the output text, laid out like nlohmann's dump(1) — a line
// break after every element and one space of indentation per level.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace torvan {

class JsonWriter {
 public:
  JsonWriter() = default;
  // Writes into `buffer` (cleared first), reusing its memory.
  explicit JsonWriter(std::string buffer) : out_(std::move(buffer)) { out_.clear(); }

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The key of the next member of the current object.
  JsonWriter& Key(std::string_view key);

  void String(std::string_view s);
  void Int(int64_t v);
  void Double(double v);
  void Bool(bool v);
  void Null();
  // Any JSON value (used for records kept as documents).
  void Value(const nlohmann::ordered_json& v);

  const std::string& Text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  void Indent(size_t depth);
  void Quoted(std::string_view s);

  std::string out_;
  std::vector<char> hasMembers_;  // one per open container: has it members yet
  bool afterKey_ = false;
};

}  // namespace torvan
