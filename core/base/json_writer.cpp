/*
 * Writes JSON text straight into one growing string, keeping just enough state to place commas,
 * line breaks and indentation. Begin calls push a flag for the open container and End calls pop
 * it; the top flag tells whether the next member needs a comma first. Key also sets afterKey_,
 * which the next value consumes. Callers must pair each Begin with its End and put a Key before
 * each value in an object.
 */
#include "core/base/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/base/text.h"

namespace torvan {
namespace {

// True when any of the eight bytes at `p` is a control character, a quote, a
// backslash or not ASCII: the bytes a JSON string can't carry as they are.
bool NeedsEscape8(const char* p) {
  // Only whether some byte matches is used, so byte order and borrows between bytes don't change
  // the answer.
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  uint64_t x;
  // memcpy lets p be unaligned; the caller must have eight readable bytes there.
  std::memcpy(&x, p, sizeof x);
  auto hasZero = [&](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const uint64_t control = (x - 0x20 * kOnes) & ~x & kHigh;  // a byte below 0x20
  // XOR turns a matching byte into zero, which hasZero then detects: 0x22 ^ 0x22 is 0.
  return ((x & kHigh) | control | hasZero(x ^ ('"' * kOnes)) | hasZero(x ^ ('\\' * kOnes))) != 0;
}

}  // namespace

void JsonWriter::Indent(size_t depth) { out_.append(depth, ' '); }

void JsonWriter::BeforeValue() {
  // Key has already written the separator and indentation, so the value stays on its line.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (hasMembers_.empty()) return;
  out_ += hasMembers_.back() ? ",\n" : "\n";
  hasMembers_.back() = 1;
  Indent(hasMembers_.size());
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  out_ += hasMembers_.back() ? ",\n" : "\n";
  hasMembers_.back() = 1;
  Indent(hasMembers_.size());
  Quoted(key);
  out_ += ": ";
  afterKey_ = true;
  return *this;
}

void JsonWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  hasMembers_.push_back(0);
}

void JsonWriter::EndObject() {
  bool any = hasMembers_.back();
  // Popped before indenting, so the brace lines up with the object's own level; an empty object
  // stays {}.
  hasMembers_.pop_back();
  if (any) {
    out_ += '\n';
    Indent(hasMembers_.size());
  }
  out_ += '}';
}

void JsonWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  hasMembers_.push_back(0);
}

void JsonWriter::EndArray() {
  bool any = hasMembers_.back();
  hasMembers_.pop_back();
  if (any) {
    out_ += '\n';
    Indent(hasMembers_.size());
  }
  out_ += ']';
}

void JsonWriter::String(std::string_view s) {
  BeforeValue();
  Quoted(s);
}

void JsonWriter::Int(int64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::Double(double v) {
  BeforeValue();
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  char buf[32];
  // Gives the shortest digits that read back as the same value: 3.0 comes out as "3" and gains
  // ".0" below, while 1e+30 stays as it is.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  out_ += text;
  // Keep a number that was a float recognisable as one.
  if (text.find_first_of(".e") == std::string_view::npos) out_ += ".0";
}

void JsonWriter::Bool(bool v) {
  BeforeValue();
  out_ += v ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

void JsonWriter::Quoted(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out_ += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Copy the longest run that needs no escaping in one go, finding its
    // end eight bytes at a time.
    size_t run = i;
    while (run + 8 <= s.size() && !NeedsEscape8(s.data() + run)) run += 8;
    // Finds the exact stop inside the flagged block, and covers a tail shorter than eight bytes.
    while (run < s.size()) {
      unsigned char r = static_cast<unsigned char>(s[run]);
      if (r < 0x20 || r >= 0x80 || r == '"' || r == '\\') break;
      ++run;
    }
    if (run > i) {
      out_.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        default:
          if (c < 0x20) {
            out_ += "\\u00";
            out_ += kHex[c >> 4];
            out_ += kHex[c & 15];
          } else {
            out_ += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A well-formed UTF-8 sequence is copied; each byte of anything else
    // becomes U+FFFD, so that the reader never refuses what was written.
    if (size_t len = Utf8SequenceLength(s, i)) {
      out_.append(s.substr(i, len));
      i += len;
    } else {
      out_ += "\xEF\xBF\xBD";
      // Advancing a single byte keeps valid text that follows a broken sequence.
      ++i;
    }
  }
  out_ += '"';
}

// Recurses through the same streaming calls, so a whole document can be placed as one member and
// takes the indentation of the current depth.
void JsonWriter::Value(const nlohmann::ordered_json& v) {
  using T = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case T::object:
      BeginObject();
      for (auto it = v.begin(); it != v.end(); ++it) {
        Key(it.key());
        Value(it.value());
      }
      EndObject();
      break;
    case T::array:
      BeginArray();
      for (const auto& e : v) Value(e);
      EndArray();
      break;
    case T::string: String(v.get_ref<const std::string&>()); break;
    case T::boolean: Bool(v.get<bool>()); break;
    case T::number_integer: Int(v.get<int64_t>()); break;
    // Not sent through Int, since values above the int64_t maximum would come out negative.
    case T::number_unsigned: {
      BeforeValue();
      out_ += std::to_string(v.get<uint64_t>());
      break;
    }
    case T::number_float: Double(v.get<double>()); break;
    default: Null(); break;
  }
}

}  // namespace torvan
