/*
 * Walks the text of a JSON object by hand and leaves only names and single values to the JSON
 * library. RawMembers first has the library accept the whole text, then steps from member to
 * member with the Skip helpers, which therefore do no error checks of their own. ChoicesFromJSON
 * builds on it and parses each member's text into a label. The raw values are views, so the text
 * must outlive them.
 */
#include "core/store/ordered.h"

#include <nlohmann/json.hpp>

#include "core/base/json_strict.h"

namespace torvan {
namespace {

using nlohmann::json;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

// `s[i]` is the opening quote; returns the position after the closing one.
size_t SkipString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// Returns the position after the value that starts at `i`.
size_t SkipValue(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return SkipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    // Both kinds of bracket share one count, which is enough because well-formed text pairs them
    // properly: over {"a":[1,2]} depth goes 1, 2, 1, 0 and the scan ends after the last brace.
    // Strings are jumped whole, so a bracket inside one is not counted.
    size_t depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = SkipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && !IsSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

}  // namespace

int Choices::Index(std::string_view key) const {
  for (size_t i = 0; i < List.size(); ++i) {
    if (List[i].Key == key) return static_cast<int>(i);
  }
  return -1;
}

std::string Choices::Label(std::string_view key) const {
  int i = Index(key);
  return i < 0 ? std::string(key) : List[static_cast<size_t>(i)].Label;
}

std::vector<std::string> Choices::Labels() const {
  std::vector<std::string> out;
  out.reserve(List.size());
  for (const auto& c : List) out.push_back(c.Label);
  return out;
}

Result<std::vector<RawMember>> RawMembers(std::string_view text) {
  // Checked whole first, so the scan below walks well-formed text only.
  if (!json::accept(text)) return NewError("the JSON text is not well formed");
  size_t i = SkipSpace(text, 0);
  if (i >= text.size() || text[i] != '{') return NewError("expected a JSON object");
  std::vector<RawMember> out;
  i = SkipSpace(text, i + 1);
  if (i < text.size() && text[i] == '}') return out;
  try {
    while (i < text.size()) {
      size_t nameEnd = SkipString(text, i);
      RawMember m;
      m.Name = json::parse(text.substr(i, nameEnd - i)).get<std::string>();
      i = SkipSpace(text, nameEnd);
      i = SkipSpace(text, i + 1);  // the ':'
      size_t valueEnd = SkipValue(text, i);
      m.Value = text.substr(i, valueEnd - i);
      out.push_back(std::move(m));
      i = SkipSpace(text, valueEnd);
      if (i >= text.size() || text[i] == '}') break;
      i = SkipSpace(text, i + 1);  // the ','
    }
  } catch (const std::exception& e) {
    return FromException(e);
  }
  return out;
}

std::string_view LastMember(const std::vector<RawMember>& members, std::string_view name) {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->Name == name) return it->Value;
  }
  // Even an empty text has its two quotes as a value, so an empty view can only mean that the name
  // is absent.
  return {};
}

Result<Choices> ChoicesFromJSON(std::string_view text) {
  Choices out;
  std::string_view t = Trim(text);
  if (t == "null" || t == "[]") return out;
  // Empty text, which LastMember returns for an absent member, is refused here too.
  if (t.empty() || t.front() != '{') return NewError("expected an object of choices");
  auto members = RawMembers(t);
  if (!members) return members.Err();
  try {
    for (const auto& m : *members) {
      json v = json::parse(m.Value);
      if (v.is_string()) {
        out.List.push_back({m.Name, v.get<std::string>()});
      } else if (v.is_null()) {
        out.List.push_back({m.Name, ""});
      } else {
        return NewError("cannot read the choice \"" + m.Name + "\": expected a text, found " + jsonstrict::KindOf(v));
      }
    }
  } catch (const std::exception& e) {
    return FromException(e);
  }
  return out;
}

}  // namespace torvan
