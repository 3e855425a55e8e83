// The rough-cut replies: a production's state (alone and inside a reply), a
// job (inside a reply and as a value), a discovery. Any text gives a record
// or an error; a state's choice lists keep the members of the text, in order.
#include <nlohmann/json.hpp>

#include "check.h"
#include "core/store/automation.h"

namespace {

using nlohmann::json;
using torvan::fuzz::Check;

// The choice keys of the object value of `name` in a parsed object: the
// same keys as the decoded list, whatever their order and repetitions.
void SameKeys(const json& doc, const char* name, const torvan::Choices& list) {
  auto it = doc.find(name);
  if (it == doc.end() || !it->is_object()) {
    Check(list.empty(), "a choice list comes from an object");
    return;
  }
  for (const auto& c : list) Check(it->contains(c.Key), "every choice is a member of the list");
  for (auto m = it->begin(); m != it->end(); ++m) Check(list.Index(m.key()) >= 0, "every member is a choice");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = torvan::fuzz::Text(data, size);
  const json doc = json::parse(text, nullptr, false);

  if (auto state = torvan::RCStateFromJSON(text)) {
    Check(doc.is_object(), "a state comes from an object");
    SameKeys(doc, "languages", state->Languages);
    for (const auto& [question, answers] : state->Wizard) SameKeys(doc.at("wizard"), question.c_str(), answers);
  }
  if (auto state = torvan::RCStateFromReply(text)) {
    Check(doc.is_object(), "a state reply is an object");
  }
  if (auto job = torvan::RCJobFromReply(text)) {
    Check(doc.is_object() && doc.contains("job"), "a job reply holds a job");
  }
  if (!doc.is_discarded()) {
    (void)torvan::RCJobFromJSON(doc);
    (void)torvan::DiscoveryFromJSON(doc);
    if (doc.is_object()) {
      for (const auto& [key, value] : doc.items()) {
        (void)torvan::RCJobFromJSON(value);
        (void)torvan::DiscoveryFromJSON(value);
      }
    }
  }
  return 0;
}
