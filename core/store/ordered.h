// Choice lists as the service writes them: a JSON object whose members are
// keys and labels, read in the order in which they stand in the text (the
// dialogs show them in that order), duplicates kept. A general JSON reader
// sorts or merges members, so these are read from the reply's text itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace torvan {

struct Choice {
  std::string Key;
  std::string Label;
  friend bool operator==(const Choice&, const Choice&) = default;
};

// An ordered list of choices.
struct Choices {
  std::vector<Choice> List;

  // Position of the first choice with `key`, or -1.
  int Index(std::string_view key) const;
  // The label of the first choice with `key`, or `key` itself when none has it.
  std::string Label(std::string_view key) const;
  // All labels, in order.
  std::vector<std::string> Labels() const;

  bool empty() const { return List.empty(); }
  std::size_t size() const { return List.size(); }
  auto begin() const { return List.begin(); }
  auto end() const { return List.end(); }

  friend bool operator==(const Choices&, const Choices&) = default;
};

// Reads a choice list from the JSON text of one value: null or [] give an
// empty list; anything else but an object fails with "expected an object of
// choices"; a member whose value is not a text (or null, an empty label)
// fails the whole list.
Result<Choices> ChoicesFromJSON(std::string_view text);

// One member of a JSON object: its name (unescaped) and the text of its value.
struct RawMember {
  std::string Name;
  std::string_view Value;  // points into the text given to RawMembers
};

// The members of the JSON object in `text`, in document order, duplicates
// kept. Fails when `text` is not a well-formed JSON object.
Result<std::vector<RawMember>> RawMembers(std::string_view text);

// The text of the last member called `name` (as a JSON reader that keeps the
// last of duplicate members would see it), or empty when there is none.
std::string_view LastMember(const std::vector<RawMember>& members, std::string_view name);

}  // namespace torvan
