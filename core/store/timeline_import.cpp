/*
 * Converts timeline imports to and from the queue file's JSON, and reads the service's reply to an
 * import. Writing streams the members through a JsonWriter, with the clip overload called for each
 * element of the list. Reading starts from a default record and fills it key by key, so the key
 * texts of a writer and its reader have to stay the same. The reply goes through the separate
 * jsonstrict helpers instead, and a member of the wrong kind throws.
 */
#include "core/store/timeline_import.h"

#include "core/base/json_strict.h"

#include "core/store/json_read.h"
#include "core/base/json_writer.h"

namespace torvan {

using jsonread::Read;

void Write(JsonWriter& w, const ImportClip& c) {
  w.BeginObject();
  w.Key("track").Int(c.Track);
  w.Key("source_id").String(c.SourceID);
  w.Key("in").Double(c.In);
  w.Key("out").Double(c.Out);
  w.Key("seq_start").Double(c.SeqStart);
  w.Key("name").String(c.Name);
  w.EndObject();
}

void Write(JsonWriter& w, const TimelineImport& imp) {
  w.BeginObject();
  w.Key("id").String(imp.ID);
  w.Key("production_id").Int(imp.ProductionID);
  w.Key("production").String(imp.Production);
  w.Key("name").String(imp.Name);
  w.Key("app").String(imp.App);
  w.Key("clips").BeginArray();
  for (const auto& c : imp.Clips) Write(w, c);
  w.EndArray();
  w.Key("status").String(imp.Status);
  w.Key("detail").String(imp.Detail);
  // An empty address or warning list leaves its key out, so a reader has to accept records without
  // them.
  if (!imp.ProjectURL.empty()) w.Key("project_url").String(imp.ProjectURL);
  if (!imp.Warnings.empty()) {
    w.Key("warnings").BeginArray();
    for (const auto& s : imp.Warnings) w.String(s);
    w.EndArray();
  }
  w.Key("added_at").String(imp.AddedAt.Format());
  w.Key("next_try").String(imp.NextTry.Format());
  w.Key("attempts").Int(imp.Attempts);
  w.EndObject();
}

ImportClip ImportClipFromJSON(const nlohmann::json& j) {
  ImportClip c;
  Read(j, "track", c.Track);
  Read(j, "source_id", c.SourceID);
  Read(j, "in", c.In);
  Read(j, "out", c.Out);
  Read(j, "seq_start", c.SeqStart);
  Read(j, "name", c.Name);
  return c;
}

TimelineImport TimelineImportFromJSON(const nlohmann::json& j) {
  TimelineImport imp;
  Read(j, "id", imp.ID);
  Read(j, "production_id", imp.ProductionID);
  Read(j, "production", imp.Production);
  Read(j, "name", imp.Name);
  Read(j, "app", imp.App);
  // A missing or non-list member leaves Clips empty, and elements that are not objects are
  // skipped: an object, a number and an object give two clips, in file order.
  if (auto it = j.find("clips"); it != j.end() && it->is_array()) {
    for (const auto& c : *it) {
      if (c.is_object()) imp.Clips.push_back(ImportClipFromJSON(c));
    }
  }
  Read(j, "status", imp.Status);
  Read(j, "detail", imp.Detail);
  Read(j, "project_url", imp.ProjectURL);
  Read(j, "warnings", imp.Warnings);
  Read(j, "added_at", imp.AddedAt);
  Read(j, "next_try", imp.NextTry);
  Read(j, "attempts", imp.Attempts);
  return imp;
}

void from_json(const nlohmann::json& j, ImportReply& r) {
  if (!j.is_object()) throw jsonstrict::Mismatch("the import reply is not a JSON object");
  jsonstrict::Int(j, "project_id", r.ProjectID);
  jsonstrict::Text(j, "url", r.URL);
  jsonstrict::Int(j, "clips", r.Clips);
  jsonstrict::Int(j, "cutaways", r.Cutaways);
  if (const nlohmann::json* list = jsonstrict::Member(j, "warnings")) {
    if (!list->is_array()) jsonstrict::Fail("warnings", "a list", *list);
    // Entries are appended to r, so those read before a bad one remain when it throws. A fresh
    // text for each entry lets a null keep its place as an empty warning.
    for (const auto& w : *list) {
      std::string text;
      jsonstrict::TextValue("warnings", w, text);
      r.Warnings.push_back(std::move(text));
    }
  }
}

}  // namespace torvan
