/*
 * Turns Automation records and the service's replies to and from JSON, and holds the Queue methods
 * that work on those records. Reading the queue file is lenient, so a bad member costs only its
 * own value; reading a reply is strict, so a member of the wrong type fails the whole reply. The
 * strict helpers throw Mismatch from any depth, and the public functions run them inside
 * jsonstrict::Decoded to get the Error they return. A new caller of such a helper must do the
 * same.
 */
#include "core/store/automation.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <mutex>

#include "core/store/json_read.h"
#include "core/base/json_strict.h"
#include "core/base/json_writer.h"
#include "core/store/queue.h"

namespace torvan {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using jsonstrict::Mismatch;

// ---- Queue file: lenient (a member of the wrong type keeps the default) ----

using jsonread::Read;

// A missing member, one that is not text and one that is not a time all give nothing, so a damaged
// "paid_at" reads like an absent one.
std::optional<Timestamp> OptionalTime(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return Timestamp::Parse(it->get<std::string>());
}

Brief BriefFromJSON(const json& j) {
  Brief b;
  Read(j, "story", b.Story);
  Read(j, "must_use", b.MustUse);
  Read(j, "target_minutes", b.TargetMinutes);
  Read(j, "language", b.Language);
  if (auto it = j.find("options"); it != j.end() && it->is_object()) {
    for (auto o = it->begin(); o != it->end(); ++o) {
      if (o->is_string()) b.Options[o.key()] = o->get<std::string>();
    }
  }
  Read(j, "all_footage", b.AllFootage);
  return b;
}

// The names must stay those BriefFromJSON reads: the lenient reader passes over a name it does not
// find, so a difference would lose the value without an error.
void WriteBrief(JsonWriter& w, const Brief& b) {
  w.BeginObject();
  w.Key("story").String(b.Story);
  w.Key("must_use").String(b.MustUse);
  w.Key("target_minutes").Double(b.TargetMinutes);
  w.Key("language").String(b.Language);
  w.Key("options").BeginObject();
  for (const auto& [k, v] : b.Options) w.Key(k).String(v);
  w.EndObject();
  w.Key("all_footage").Bool(b.AllFootage);
  w.EndObject();
}

// ---- Service replies: strict readers --------------------------------------

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> Texts(const std::string& key, const json& list) {
  // Null is not a list and fails here, which is why PersonFrom tests for it before calling.
  if (!list.is_array()) jsonstrict::Fail(key, "a list", list);
  std::vector<std::string> out;
  for (const auto& v : list) {
    std::string s;
    jsonstrict::TextValue(key, v, s);
    out.push_back(std::move(s));
  }
  return out;
}

FoundPerson PersonFrom(const json& j) {
  FoundPerson p;
  // The service writes these members without fixed names: each is matched
  // to the field it spells, whatever the letter case.
  for (auto it = j.begin(); it != j.end(); ++it) {
    // "Name" and "name" both land in p.Name. json walks its keys in sorted order, capitals first,
    // so the lower-case spelling is read last when a reply has both. Unknown members are passed
    // over.
    const std::string key = Lower(it.key());
    if (key == "id") jsonstrict::TextValue(it.key(), *it, p.ID);
    else if (key == "name") jsonstrict::TextValue(it.key(), *it, p.Name);
    else if (key == "role") jsonstrict::TextValue(it.key(), *it, p.Role);
    else if (key == "evidence") jsonstrict::TextValue(it.key(), *it, p.Evidence);
    else if (key == "confidence") jsonstrict::TextValue(it.key(), *it, p.Confidence);
    else if (key == "clips" && !it->is_null()) p.Clips = Texts(it.key(), *it);
  }
  return p;
}

// Each element of the list `key` (null elements give a default record).
template <class T, class F>
std::vector<T> Records(const json& obj, const std::string& key, F from) {
  // Null elements keep their place, so the result is as long as the reply's list. A missing list
  // gives an empty result, and an element of another kind fails the reply.
  std::vector<T> out;
  const json* list = jsonstrict::List(obj, key);
  if (!list) return out;
  for (const auto& e : *list) {
    if (e.is_null()) {
      out.emplace_back();
    } else if (e.is_object()) {
      out.push_back(from(e));
    } else {
      jsonstrict::Fail(key, "a list of objects", e);
    }
  }
  return out;
}

Discovery DiscoveryFrom(const json& j) {
  Discovery d;
  jsonstrict::Text(j, "title", d.Title);
  jsonstrict::Text(j, "logline", d.Logline);
  d.People = Records<FoundPerson>(j, "people", PersonFrom);
  d.Locations = Records<FoundPlace>(j, "locations", [](const json& e) {
    FoundPlace p;
    jsonstrict::Text(e, "id", p.ID);
    jsonstrict::Text(e, "name", p.Name);
    jsonstrict::Text(e, "int_ext", p.IntExt);
    return p;
  });
  d.Questions = Records<FoundQuestion>(j, "questions", [](const json& e) {
    FoundQuestion q;
    jsonstrict::Text(e, "id", q.ID);
    jsonstrict::Text(e, "question", q.Question);
    return q;
  });
  return d;
}

RCJob JobFrom(const json& j) {
  RCJob job;
  jsonstrict::Int(j, "id", job.ID);
  jsonstrict::Text(j, "reference", job.Reference);
  jsonstrict::Text(j, "status", job.Status);
  jsonstrict::Text(j, "status_label", job.StatusLabel);
  jsonstrict::Text(j, "stage_detail", job.StageDetail);
  jsonstrict::Float(j, "progress", job.Progress);
  job.Progress = std::clamp(job.Progress, 0.0, 100.0);  // a percentage, whatever the reply holds
  jsonstrict::Text(j, "origin", job.Origin);
  jsonstrict::OptionalInt(j, "result_project_id", job.ResultProjectID);
  jsonstrict::OptionalText(j, "error", job.Error);
  if (const json* d = jsonstrict::Object(j, "discovery")) job.Discovery = DiscoveryFrom(*d);
  if (const json* o = jsonstrict::Object(j, "outputs")) {
    for (auto it = o->begin(); it != o->end(); ++it) job.Outputs[it.key()] = *it;
  }
  return job;
}

// Cuts only JSON's own four whitespace characters and returns a view into s. RCStateFromReply
// relies on it to judge a value by its first character.
std::string_view TrimJSON(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Turns a failed Result into the exception the strict readers use, so that StateFrom need not pass
// errors up by hand.
std::vector<RawMember> MembersOrThrow(std::string_view text) {
  auto members = RawMembers(text);
  if (!members) throw Mismatch(members.Err().Message());
  return std::move(*members);
}

Choices ChoicesOrThrow(std::string_view text) {
  auto c = ChoicesFromJSON(text);
  if (!c) throw Mismatch(c.Err().Message());
  return std::move(*c);
}

RCState StateFrom(std::string_view text) {
  RCState st;
  // The same text is read twice: here into json for the typed members, and further down as raw
  // members, because nlohmann::json sorts an object's keys and would lose the order of the
  // choices.
  json doc = jsonstrict::ParseObject(text);
  jsonstrict::Text(doc, "phase", st.Phase);
  jsonstrict::Text(doc, "price_label", st.PriceLabel);
  jsonstrict::Text(doc, "tax_note", st.TaxNote);
  jsonstrict::Flag(doc, "checkout_ready", st.CheckoutReady);
  jsonstrict::Flag(doc, "is_owner", st.IsOwner);
  jsonstrict::Flag(doc, "can_purchase", st.CanPurchase);
  jsonstrict::Flag(doc, "can_start", st.CanStart);
  if (const json* t = jsonstrict::Object(doc, "terms")) {
    jsonstrict::Text(*t, "version", st.Terms.Version);
    jsonstrict::Text(*t, "url", st.Terms.URL);
    jsonstrict::Text(*t, "label", st.Terms.Label);
  }
  if (const json* j = jsonstrict::Object(doc, "job")) st.Job = JobFrom(*j);

  // Choice lists come from the text itself, to keep the service's order.
  const auto members = MembersOrThrow(text);
  if (std::string_view langs = LastMember(members, "languages"); !langs.empty()) {
    st.Languages = ChoicesOrThrow(langs);
  }
  // Tested on the parsed document first: without a wizard object there is no raw text to split
  // into questions.
  if (jsonstrict::Object(doc, "wizard")) {
    for (const auto& q : MembersOrThrow(LastMember(members, "wizard"))) {
      st.Wizard[q.Name] = ChoicesOrThrow(q.Value);  // a repeated question: the last one counts
    }
  }
  return st;
}

}  // namespace

// ---- Queue file ----------------------------------------------------------------

void WriteAutomation(JsonWriter& w, const Automation& a) {
  w.BeginObject();
  w.Key("id").String(a.ID);
  w.Key("production_id").Int(a.ProductionID);
  w.Key("production").String(a.Production);
  w.Key("brief");
  WriteBrief(w, a.Brief);
  w.Key("status").String(a.Status);
  w.Key("detail").String(a.Detail);
  // From here on a member is left out while it is zero, empty, false or unset, and
  // AutomationFromJSON then keeps the record's default for it. created_at is the exception and is
  // written in every case.
  if (a.JobID != 0) w.Key("job_id").Int(a.JobID);
  if (!a.ProjectURL.empty()) w.Key("project_url").String(a.ProjectURL);
  if (!a.ScriptURL.empty()) w.Key("script_url").String(a.ScriptURL);
  if (!a.TranscriptURL.empty()) w.Key("transcript_url").String(a.TranscriptURL);
  if (a.Retryable) w.Key("retryable").Bool(true);
  if (!a.TermsVersion.empty()) w.Key("terms_version").String(a.TermsVersion);
  w.Key("created_at").String(a.CreatedAt.Format());
  if (a.PaidAt) w.Key("paid_at").String(a.PaidAt->Format());
  w.EndObject();
}

// No member is required and none can fail the record: {"id":"a1","job_id":"x"} gives the ID "a1"
// and the default JobID.
Automation AutomationFromJSON(const json& j) {
  Automation a;
  Read(j, "id", a.ID);
  Read(j, "production_id", a.ProductionID);
  Read(j, "production", a.Production);
  if (auto it = j.find("brief"); it != j.end() && it->is_object()) a.Brief = BriefFromJSON(*it);
  Read(j, "status", a.Status);
  Read(j, "detail", a.Detail);
  Read(j, "job_id", a.JobID);
  Read(j, "project_url", a.ProjectURL);
  Read(j, "script_url", a.ScriptURL);
  Read(j, "transcript_url", a.TranscriptURL);
  Read(j, "retryable", a.Retryable);
  Read(j, "terms_version", a.TermsVersion);
  Read(j, "created_at", a.CreatedAt);
  a.PaidAt = OptionalTime(j, "paid_at");
  return a;
}

ojson ToJSON(const Automation& a) {
  // Goes through the written text, so that WriteAutomation alone decides names and omissions;
  // ordered_json keeps the members in the order written.
  JsonWriter w;
  WriteAutomation(w, a);
  return ojson::parse(w.Text());
}

// ---- Service replies -------------------------------------------------------------

Result<RCState> RCStateFromJSON(std::string_view text) {
  RCState st;
  if (Error err = jsonstrict::Decoded([&] { st = StateFrom(text); })) return err;
  return st;
}

Result<RCState> RCStateFromReply(std::string_view text) {
  RCState st;
  Error err = jsonstrict::Decoded([&] {
    const auto members = MembersOrThrow(text);
    std::string_view state = TrimJSON(LastMember(members, "state"));
    // A reply without a state, or with null, succeeds with a default RCState; this return leaves
    // only the lambda.
    if (state.empty() || state == "null") return;
    if (state.front() != '{') jsonstrict::Fail("state", "an object", json::parse(state));
    // Hands on the slice of the original text and not a parsed value, since StateFrom needs the
    // service's own order.
    st = StateFrom(state);
  });
  if (err) return err;
  return st;
}

Result<RCJob> RCJobFromJSON(const json& j) {
  RCJob job;
  Error err = jsonstrict::Decoded([&] {
    // JobFrom looks members up by name and expects an object, so any other kind is refused before
    // it runs.
    if (!j.is_object()) throw Mismatch("a job should be an object, not " + jsonstrict::KindOf(j));
    job = JobFrom(j);
  });
  if (err) return err;
  return job;
}

Result<RCJob> RCJobFromReply(std::string_view text) {
  RCJob job;
  Error err = jsonstrict::Decoded([&] {
    json doc = jsonstrict::ParseObject(text);
    const json* j = jsonstrict::Object(doc, "job");
    // Unlike a missing state in RCStateFromReply, a missing job is an error: a default RCJob would
    // look like a real one to the caller.
    if (!j) throw Mismatch("the reply carries no job");
    job = JobFrom(*j);
  });
  if (err) return err;
  return job;
}

Result<Discovery> DiscoveryFromJSON(const json& j) {
  Discovery d;
  Error err = jsonstrict::Decoded([&] {
    if (!j.is_object()) throw Mismatch("a discovery should be an object, not " + jsonstrict::KindOf(j));
    d = DiscoveryFrom(j);
  });
  if (err) return err;
  return d;
}

Result<std::set<std::string>> SourceLookupReady(std::string_view text) {
  std::set<std::string> ready;
  Error err = jsonstrict::Decoded([&] {
    json doc = jsonstrict::ParseObject(text);
    const json* found = jsonstrict::Object(doc, "found");
    // Nothing found is an empty set, not an error.
    if (!found) return;
    // {"a":{"status":"ready"},"b":{"status":"busy"},"c":null} gives only "a". The status must
    // match letter for letter, and an entry that is neither null nor an object fails the whole
    // reply.
    for (auto it = found->begin(); it != found->end(); ++it) {
      if (it->is_null()) continue;
      if (!it->is_object()) jsonstrict::Fail(it.key(), "an object", *it);
      std::string status;
      int64_t version = 0;
      jsonstrict::Text(*it, "status", status);
      jsonstrict::Int(*it, "version_id", version);
      if (status == "ready") ready.insert(it.key());
    }
  });
  if (err) return err;
  return ready;
}

json ConfirmationBody(const Confirmation& c) {
  // Started as arrays so that empty lists go out as []; a json value left at its default would go
  // out as null.
  json people = json::array();
  for (const auto& p : c.People) people.push_back(json(p));
  json places = json::array();
  for (const auto& p : c.Locations) places.push_back(json(p));
  return json{{"title", c.Title},
              {"people", std::move(people)},
              {"locations", std::move(places)},
              {"answers", json(c.Answers)},
              {"notes", c.Notes}};
}

// ---- Queue operations on the requests -------------------------------------------

std::vector<Automation> Queue::Automations() const {
  // The copy is made under the lock, so the caller can walk it without holding the lock; changes
  // to the copy do not reach the queue.
  std::lock_guard lock(mu_);
  return Autos;
}

Error Queue::AddAutomation(Automation a) {
  // The record joins the list before the save, and this method does not take it out again when
  // Save fails: an Error means not saved, not refused.
  Update([&] { Autos.push_back(std::move(a)); });
  return Save();
}

std::optional<Automation> Queue::ActiveAutomation(int64_t productionID) const {
  std::lock_guard lock(mu_);
  // The first match in list order wins, and AddAutomation appends, so that is the earliest added.
  // Done and cancelled requests are over, as is a failed one that cannot be retried; any other
  // status counts as active. After a final failure, a waiting request for the same production is
  // the one returned.
  for (const auto& a : Autos) {
    if (a.ProductionID != productionID) continue;
    if (a.Status == autostatus::kDone || a.Status == autostatus::kCancelled) continue;
    if (a.Status == autostatus::kFailed && !a.Retryable) continue;
    return a;
  }
  return std::nullopt;
}

}  // namespace torvan
