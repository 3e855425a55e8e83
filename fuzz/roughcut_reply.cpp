// The rough-cut replies: a production's state (alone and inside a reply), a
// job (inside a reply and as a value), a discovery. Any text gives a record
// or an error; a state's choice lists keep the members of the text, in order;
// a job's progress stays within 0 to 100; every text is valid UTF-8; no list
// holds more than its part of the text could.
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

// Every text of the records, and the lengths of their lists, against the
// size of the text they came from (each element takes at least two bytes).
void Sound(const torvan::Discovery& d, std::size_t size) {
  const std::size_t cap = size / 2 + 1;
  Check(d.People.size() <= cap && d.Locations.size() <= cap && d.Questions.size() <= cap,
        "a discovery's lists fit in its text");
  for (const auto* s : {&d.Title, &d.Logline}) Check(torvan::fuzz::ValidUTF8(*s), "a discovery's texts are UTF-8");
  for (const auto& p : d.People) {
    for (const auto* s : {&p.ID, &p.Name, &p.Role, &p.Evidence, &p.Confidence}) {
      Check(torvan::fuzz::ValidUTF8(*s), "a person's texts are UTF-8");
    }
    Check(p.Clips.size() <= cap, "a person's clips fit in the text");
    for (const auto& c : p.Clips) Check(torvan::fuzz::ValidUTF8(c), "a person's clips are UTF-8");
  }
  for (const auto& l : d.Locations) {
    for (const auto* s : {&l.ID, &l.Name, &l.IntExt}) Check(torvan::fuzz::ValidUTF8(*s), "a place's texts are UTF-8");
  }
  for (const auto& q : d.Questions) {
    Check(torvan::fuzz::ValidUTF8(q.ID) && torvan::fuzz::ValidUTF8(q.Question), "a question's texts are UTF-8");
  }
}

void Sound(const torvan::RCJob& job, std::size_t size) {
  Check(job.Progress >= 0 && job.Progress <= 100, "a job's progress stays within 0 to 100");
  for (const auto* s : {&job.Reference, &job.Status, &job.StatusLabel, &job.StageDetail, &job.Origin}) {
    Check(torvan::fuzz::ValidUTF8(*s), "a job's texts are UTF-8");
  }
  if (job.Error) Check(torvan::fuzz::ValidUTF8(*job.Error), "a job's error is UTF-8");
  Check(job.Outputs.size() <= size / 2 + 1, "a job's outputs fit in its text");
  for (const auto& [name, value] : job.Outputs) Check(torvan::fuzz::ValidUTF8(name), "an output's name is UTF-8");
  if (job.Discovery) Sound(*job.Discovery, size);
}

void Sound(const torvan::Choices& list, std::size_t size) {
  Check(list.size() <= size / 2 + 1, "a choice list fits in its text");
  for (const auto& c : list) {
    Check(torvan::fuzz::ValidUTF8(c.Key) && torvan::fuzz::ValidUTF8(c.Label), "a choice's texts are UTF-8");
  }
}

void Sound(const torvan::RCState& st, std::size_t size) {
  for (const auto* s : {&st.Phase, &st.PriceLabel, &st.TaxNote, &st.Terms.Version, &st.Terms.URL, &st.Terms.Label}) {
    Check(torvan::fuzz::ValidUTF8(*s), "a state's texts are UTF-8");
  }
  Sound(st.Languages, size);
  Check(st.Wizard.size() <= size / 2 + 1, "a state's questions fit in its text");
  for (const auto& [question, answers] : st.Wizard) {
    Check(torvan::fuzz::ValidUTF8(question), "a question's key is UTF-8");
    Sound(answers, size);
  }
  if (st.Job) Sound(*st.Job, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = torvan::fuzz::Text(data, size);
  const json doc = json::parse(text, nullptr, false);

  if (auto state = torvan::RCStateFromJSON(text)) {
    Check(doc.is_object(), "a state comes from an object");
    Sound(*state, size);
    SameKeys(doc, "languages", state->Languages);
    for (const auto& [question, answers] : state->Wizard) SameKeys(doc.at("wizard"), question.c_str(), answers);
  }
  if (auto state = torvan::RCStateFromReply(text)) {
    Check(doc.is_object(), "a state reply is an object");
    Sound(*state, size);
  }
  if (auto job = torvan::RCJobFromReply(text)) {
    Check(doc.is_object() && doc.contains("job"), "a job reply holds a job");
    Sound(*job, size);
  }
  if (!doc.is_discarded()) {
    auto both = [&](const json& value) {
      if (auto job = torvan::RCJobFromJSON(value)) Sound(*job, size);
      if (auto found = torvan::DiscoveryFromJSON(value)) Sound(*found, size);
    };
    both(doc);
    if (doc.is_object()) {
      for (const auto& [key, value] : doc.items()) both(value);
    }
  }
  return 0;
}
