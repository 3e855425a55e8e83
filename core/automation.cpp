/*
 * Moves automation requests between the queue file, the service's replies and the Queue's own
 * list. Queue file members are read leniently: one that is missing or of the wrong type leaves the
 * field's default, so a damaged entry still loads. Replies are read strictly: the helpers throw a
 * Mismatch on the wrong shape, and the public functions run them inside jsonread::Decoded, which
 * turns the throw into an Error result. The strict helpers must therefore be called only from
 * within Decoded. Choice lists are cut from the raw reply text, because the parsed document loses
 * their order.
 */
#include "core/automation.h"

#include <cctype>
#include <limits>
#include <mutex>

#include "core/json_read.h"
#include "core/json_writer.h"
#include "core/queue.h"

namespace torvan {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using jsonread::Mismatch;

// ---- Queue file: lenient readers (a member of the wrong type keeps the default)

void Lenient(const json& j, const char* key, std::string& out) {
  // On a value that is not an object, find gives end(), so the default stays and nothing throws.
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) out = it->get<std::string>();
}
void Lenient(const json& j, const char* key, double& out) {
  // Integers pass is_number too, so a stored 5 is read as 5.0.
  auto it = j.find(key);
  if (it != j.end() && it->is_number()) out = it->get<double>();
}
void Lenient(const json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_boolean()) out = it->get<bool>();
}
void Lenient(const json& j, const char* key, int64_t& out) {
  auto it = j.find(key);
  if (it == j.end()) return;
  // This test comes first because is_number_integer is true for unsigned values as well. A number
  // above the int64_t maximum, such as 9223372036854775808, would turn negative in the conversion,
  // so it leaves the default. A fraction such as 3.5 fits neither branch and does the same.
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) out = it->get<int64_t>();
  } else if (it->is_number_integer()) {
    out = it->get<int64_t>();
  }
}
std::optional<Timestamp> LenientTime(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return Timestamp::Parse(it->get<std::string>());
}

Brief BriefFromJSON(const json& j) {
  Brief b;
  Lenient(j, "story", b.Story);
  Lenient(j, "must_use", b.MustUse);
  Lenient(j, "target_minutes", b.TargetMinutes);
  Lenient(j, "language", b.Language);
  if (auto it = j.find("options"); it != j.end() && it->is_object()) {
    for (auto o = it->begin(); o != it->end(); ++o) {
      // Options are checked one by one: {"tone": "dry", "n": 3} keeps tone and drops n.
      if (o->is_string()) b.Options[o.key()] = o->get<std::string>();
    }
  }
  Lenient(j, "all_footage", b.AllFootage);
  return b;
}

// The keys must stay the same as those BriefFromJSON looks up: a renamed key would not fail on
// reading, the field would just fall back to its default.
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
  // tolower is undefined for negative values, which the bytes of non-ASCII text are where char is
  // signed, hence the cast to unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// `key` serves only to name the member in the error. One bad element fails the whole list.
std::vector<std::string> Texts(const std::string& key, const json& list) {
  if (!list.is_array()) jsonread::Fail(key, "a list", list);
  std::vector<std::string> out;
  for (const auto& v : list) {
    std::string s;
    jsonread::TextValue(key, v, s);
    out.push_back(std::move(s));
  }
  return out;
}

FoundPerson PersonFrom(const json& j) {
  FoundPerson p;
  // The service writes these members without fixed names: each is matched
  // to the field it spells, whatever the letter case.
  for (auto it = j.begin(); it != j.end(); ++it) {
    // The parsed object iterates its keys in byte order, capitals first, not in the order sent.
    // With both "Name": "A" and "name": "B" present, the lower-case one is read last and B stays.
    // Errors quote it.key(), the service's own spelling.
    const std::string key = Lower(it.key());
    if (key == "id") jsonread::TextValue(it.key(), *it, p.ID);
    else if (key == "name") jsonread::TextValue(it.key(), *it, p.Name);
    else if (key == "role") jsonread::TextValue(it.key(), *it, p.Role);
    else if (key == "evidence") jsonread::TextValue(it.key(), *it, p.Evidence);
    else if (key == "confidence") jsonread::TextValue(it.key(), *it, p.Confidence);
    else if (key == "clips" && !it->is_null()) p.Clips = Texts(it.key(), *it);
  }
  return p;
}

// Each element of the list `key` (null elements give a default record).
template <class T, class F>
std::vector<T> Records(const json& obj, const std::string& key, F from) {
  std::vector<T> out;
  const json* list = jsonread::List(obj, key);
  if (!list) return out;
  for (const auto& e : *list) {
    if (e.is_null()) {
      // A null still takes its place, so [null, {"id": "a"}] gives two records.
      out.emplace_back();
    } else if (e.is_object()) {
      out.push_back(from(e));
    } else {
      jsonread::Fail(key, "a list of objects", e);
    }
  }
  return out;
}

// Only people go through the case-insensitive PersonFrom; places and questions are looked up by
// their exact lower-case names.
Discovery DiscoveryFrom(const json& j) {
  Discovery d;
  jsonread::Text(j, "title", d.Title);
  jsonread::Text(j, "logline", d.Logline);
  d.People = Records<FoundPerson>(j, "people", PersonFrom);
  d.Locations = Records<FoundPlace>(j, "locations", [](const json& e) {
    FoundPlace p;
    jsonread::Text(e, "id", p.ID);
    jsonread::Text(e, "name", p.Name);
    jsonread::Text(e, "int_ext", p.IntExt);
    return p;
  });
  d.Questions = Records<FoundQuestion>(j, "questions", [](const json& e) {
    FoundQuestion q;
    jsonread::Text(e, "id", q.ID);
    jsonread::Text(e, "question", q.Question);
    return q;
  });
  return d;
}

RCJob JobFrom(const json& j) {
  RCJob job;
  jsonread::Int(j, "id", job.ID);
  jsonread::Text(j, "reference", job.Reference);
  jsonread::Text(j, "status", job.Status);
  jsonread::Text(j, "status_label", job.StatusLabel);
  jsonread::Text(j, "stage_detail", job.StageDetail);
  jsonread::Float(j, "progress", job.Progress);
  jsonread::Text(j, "origin", job.Origin);
  jsonread::OptionalInt(j, "result_project_id", job.ResultProjectID);
  jsonread::OptionalText(j, "error", job.Error);
  if (const json* d = jsonread::Object(j, "discovery")) job.Discovery = DiscoveryFrom(*d);
  if (const json* o = jsonread::Object(j, "outputs")) {
    // The output values are taken over as they come, with no check of their type here.
    for (auto it = o->begin(); it != o->end(); ++it) job.Outputs[it.key()] = *it;
  }
  return job;
}

std::string_view TrimJSON(std::string_view s) {
  // These four characters are the only white space JSON allows between tokens. The result is a
  // view into the caller's text, which has to outlive it.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Throws in place of returning the error, so that a failure deep inside StateFrom leaves through
// Decoded like any other mismatch.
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

// Reads the text twice: as a parsed document for the plain fields, and as raw members for the
// choice lists. A parsed {"b": 1, "a": 2} would list a before b.
RCState StateFrom(std::string_view text) {
  RCState st;
  json doc = jsonread::ParseObject(text);
  jsonread::Text(doc, "phase", st.Phase);
  jsonread::Text(doc, "price_label", st.PriceLabel);
  jsonread::Text(doc, "tax_note", st.TaxNote);
  jsonread::Flag(doc, "checkout_ready", st.CheckoutReady);
  jsonread::Flag(doc, "is_owner", st.IsOwner);
  jsonread::Flag(doc, "can_purchase", st.CanPurchase);
  jsonread::Flag(doc, "can_start", st.CanStart);
  if (const json* t = jsonread::Object(doc, "terms")) {
    jsonread::Text(*t, "version", st.Terms.Version);
    jsonread::Text(*t, "url", st.Terms.URL);
    jsonread::Text(*t, "label", st.Terms.Label);
  }
  if (const json* j = jsonread::Object(doc, "job")) st.Job = JobFrom(*j);

  // Choice lists come from the text itself, to keep the service's order.
  const auto members = MembersOrThrow(text);
  // No JSON value has empty text, so an empty view can only mean that the member is absent.
  if (std::string_view langs = LastMember(members, "languages"); !langs.empty()) {
    st.Languages = ChoicesOrThrow(langs);
  }
  // The parsed document settles whether there is a wizard object before its raw text is split into
  // questions.
  if (jsonread::Object(doc, "wizard")) {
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
  // From here on, members that are zero, empty or false are left out; AutomationFromJSON then
  // keeps the field's default for them.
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

Automation AutomationFromJSON(const json& j) {
  Automation a;
  Lenient(j, "id", a.ID);
  Lenient(j, "production_id", a.ProductionID);
  Lenient(j, "production", a.Production);
  if (auto it = j.find("brief"); it != j.end() && it->is_object()) a.Brief = BriefFromJSON(*it);
  Lenient(j, "status", a.Status);
  Lenient(j, "detail", a.Detail);
  Lenient(j, "job_id", a.JobID);
  Lenient(j, "project_url", a.ProjectURL);
  Lenient(j, "script_url", a.ScriptURL);
  Lenient(j, "transcript_url", a.TranscriptURL);
  Lenient(j, "retryable", a.Retryable);
  Lenient(j, "terms_version", a.TermsVersion);
  // An unreadable creation time leaves the default in place, while an unreadable payment time
  // leaves PaidAt without a value.
  if (auto t = LenientTime(j, "created_at")) a.CreatedAt = *t;
  a.PaidAt = LenientTime(j, "paid_at");
  return a;
}

// Goes through WriteAutomation so that both forms have the same members. The ordered type keeps
// the order written, id first; plain json would sort brief to the front.
ojson ToJSON(const Automation& a) {
  JsonWriter w;
  WriteAutomation(w, a);
  return ojson::parse(w.Text());
}

// ---- Service replies -------------------------------------------------------------

Result<RCState> RCStateFromJSON(std::string_view text) {
  RCState st;
  if (Error err = jsonread::Decoded([&] { st = StateFrom(text); })) return err;
  return st;
}

Result<RCState> RCStateFromReply(std::string_view text) {
  RCState st;
  Error err = jsonread::Decoded([&] {
    const auto members = MembersOrThrow(text);
    // The state is handed on as raw text, not as a parsed value, since StateFrom needs the
    // original order of the choices.
    std::string_view state = TrimJSON(LastMember(members, "state"));
    // This return only leaves the lambda: a reply with a missing or null state succeeds with a
    // default RCState.
    if (state.empty() || state == "null") return;
    // The value is parsed here just so that the error can say what came in place of an object.
    if (state.front() != '{') jsonread::Fail("state", "an object", json::parse(state));
    st = StateFrom(state);
  });
  if (err) return err;
  return st;
}

Result<RCJob> RCJobFromJSON(const json& j) {
  RCJob job;
  Error err = jsonread::Decoded([&] {
    if (!j.is_object()) throw Mismatch("a job should be an object, not " + jsonread::KindOf(j));
    job = JobFrom(j);
  });
  if (err) return err;
  return job;
}

Result<RCJob> RCJobFromReply(std::string_view text) {
  RCJob job;
  Error err = jsonread::Decoded([&] {
    json doc = jsonread::ParseObject(text);
    const json* j = jsonread::Object(doc, "job");
    // Unlike a missing state in RCStateFromReply, a missing job is an error.
    if (!j) throw Mismatch("the reply carries no job");
    job = JobFrom(*j);
  });
  if (err) return err;
  return job;
}

Result<Discovery> DiscoveryFromJSON(const json& j) {
  Discovery d;
  Error err = jsonread::Decoded([&] {
    if (!j.is_object()) throw Mismatch("a discovery should be an object, not " + jsonread::KindOf(j));
    d = DiscoveryFrom(j);
  });
  if (err) return err;
  return d;
}

json ConfirmationBody(const Confirmation& c) {
  // Starting from json::array() makes an empty list go out as [] and not as null.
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
  // Returns a copy made under the lock, so callers can go through it without holding the lock, and
  // changes to it don't reach the queue.
  std::lock_guard lock(mu_);
  return Autos;
}

Error Queue::AddAutomation(Automation a) {
  Update([&] { Autos.push_back(std::move(a)); });
  // When saving fails, the error is returned but the request is not taken out of Autos again.
  return Save();
}

std::optional<Automation> Queue::ActiveAutomation(int64_t productionID) const {
  std::lock_guard lock(mu_);
  for (const auto& a : Autos) {
    if (a.ProductionID != productionID) continue;
    if (a.Status == autostatus::kDone || a.Status == autostatus::kCancelled) continue;
    // A failed request that can be retried still counts as active, as does one with any status not
    // tested here. If a production has a done request, a failed one that is not retryable and then
    // a retryable one, the third is returned; among several active ones the earliest in the list
    // wins.
    if (a.Status == autostatus::kFailed && !a.Retryable) continue;
    return a;
  }
  return std::nullopt;
}

}  // namespace torvan
