// Choice lists and the members of an object read from the reply's text: any
// text gives a list or an error, and what is read agrees with a JSON reader
// (names, the last value of a repeated name, the kinds of the labels).
#include <nlohmann/json.hpp>

#include "check.h"
#include "core/store/ordered.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nlohmann::json;
  using torvan::fuzz::Check;
  const std::string_view text = torvan::fuzz::Text(data, size);
  const json doc = json::parse(text, nullptr, false);

  if (auto members = torvan::RawMembers(text)) {
    Check(doc.is_object(), "members come from an object");
    std::size_t names = 0;
    for (const auto& m : *members) {
      Check(doc.contains(m.Name), "every member read is a member of the object");
      Check(m.Value.data() >= text.data() && m.Value.data() + m.Value.size() <= text.data() + text.size(),
            "a member's value lies inside the text");
      const std::string_view last = torvan::LastMember(*members, m.Name);
      if (last.data() == m.Value.data()) {
        ++names;
        const json value = json::parse(last, nullptr, false);
        Check(!value.is_discarded() && value == doc.at(m.Name), "the last value of a name is the object's value");
      }
    }
    Check(names == doc.size(), "every member of the object is read");
  }

  if (auto choices = torvan::ChoicesFromJSON(text)) {
    for (const auto& c : *choices) {
      Check(doc.is_object() && doc.contains(c.Key), "every choice is a member of the object");
    }
    if (doc.is_object()) Check(choices->size() >= doc.size(), "every member is a choice");
  }
  return 0;
}
