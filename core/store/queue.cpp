/*
 * Keeps the work queue in memory and in one JSON file. LoadQueue fills a Queue from the file
 * through Decode, and Save writes it back through Encode; the record writers and readers here must
 * agree on their key names. The lists and settings are guarded by mu_, which Update holds while a
 * caller's function changes them. Save takes saveMu_ first, mu_ only while encoding, and lastMu_
 * at the end to store the outcome.
 */
#include "core/store/queue.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/store/json_read.h"
#include "core/base/json_writer.h"
#include "core/base/paths.h"
#include "core/store/timeline_import.h"
#include "core/platform/platform.h"
#include "core/store/site.h"

namespace torvan {
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using json = nlohmann::json;

namespace {

using jsonread::Object;
using jsonread::Read;

// Entries that are not objects are skipped, so one bad entry does not lose the rest of the list.
std::vector<Event> Events(const json& j, const char* key) {
  std::vector<Event> out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    if (e.is_object()) out.push_back(EventFromJSON(e));
  }
  return out;
}

void Write(JsonWriter& w, const Settings& s) {
  w.BeginObject();
  w.Key("site").String(s.Site);
  w.Key("preset_height").Int(s.Preset);
  w.Key("keep_proxies").Bool(s.KeepProxy);
  w.Key("production_id").Int(s.Production);
  w.Key("mode").String(s.Mode);
  w.EndObject();
}

// Renders the record with its Write function and parses that text again, so the ToJSON forms here
// share one definition with the queue file and keep its member order.
template <class T>
ojson Document(const T& record) {
  JsonWriter w;
  Write(w, record);
  return ojson::parse(w.Text());
}

void ReadSettings(const json& j, Settings& s) {
  Read(j, "site", s.Site);
  Read(j, "preset_height", s.Preset);
  Read(j, "keep_proxies", s.KeepProxy);
  Read(j, "production_id", s.Production);
  Read(j, "mode", s.Mode);
}

}  // namespace

// A stage other than these three, even an unknown one, counts as unfinished, and LoadQueue then
// shows the item as waiting.
bool IsTerminal(const Stage& s) { return s == stage::kDone || s == stage::kFailed || s == stage::kDuplicate; }

void Write(JsonWriter& w, const MediaInfo& m) {
  w.BeginObject();
  w.Key("duration").Double(m.Duration);
  w.Key("width").Int(m.Width);
  w.Key("height").Int(m.Height);
  w.Key("frame_rate_num").Int(m.FrameRateNum);
  w.Key("frame_rate_den").Int(m.FrameRateDen);
  w.Key("timecode").String(m.Timecode);
  w.Key("audio_channels").Int(m.AudioChannels);
  w.Key("has_video").Bool(m.HasVideo);
  w.Key("has_audio").Bool(m.HasAudio);
  w.Key("created_at").String(m.CreatedAt);
  w.Key("codec").String(m.Codec);
  w.Key("make").String(m.Make);
  w.Key("model").String(m.Model);
  w.Key("video_frames").Int(m.VideoFrames);
  w.Key("video_duration").Double(m.VideoDuration);
  w.Key("audio_rate").Int(m.AudioRate);
  w.Key("audio_streams").Int(m.AudioStreams);
  w.Key("variable_rate").Bool(m.VariableRate);
  w.Key("interlaced").Bool(m.Interlaced);
  w.Key("still_picture").Bool(m.StillPicture);
  w.EndObject();
}

MediaInfo MediaInfoFromJSON(const json& j) {
  MediaInfo m;
  Read(j, "duration", m.Duration);
  Read(j, "width", m.Width);
  Read(j, "height", m.Height);
  Read(j, "frame_rate_num", m.FrameRateNum);
  Read(j, "frame_rate_den", m.FrameRateDen);
  Read(j, "timecode", m.Timecode);
  Read(j, "audio_channels", m.AudioChannels);
  Read(j, "has_video", m.HasVideo);
  Read(j, "has_audio", m.HasAudio);
  Read(j, "created_at", m.CreatedAt);
  Read(j, "codec", m.Codec);
  Read(j, "make", m.Make);
  Read(j, "model", m.Model);
  // Absent from files written before these were kept: unknown.
  Read(j, "video_frames", m.VideoFrames);
  Read(j, "video_duration", m.VideoDuration);
  Read(j, "audio_rate", m.AudioRate);
  Read(j, "audio_streams", m.AudioStreams);
  Read(j, "variable_rate", m.VariableRate);
  Read(j, "interlaced", m.Interlaced);
  Read(j, "still_picture", m.StillPicture);
  return m;
}

void Write(JsonWriter& w, const Event& e) {
  w.BeginObject();
  w.Key("start").Double(e.Start);
  w.Key("end").Double(e.End);
  w.Key("kind").String(e.Kind);
  // Written only when set, since 0 dB is a level of its own; EventFromJSON leaves LevelDB unset
  // when the member is absent or not a number.
  if (e.LevelDB) w.Key("level_db").Double(*e.LevelDB);
  w.EndObject();
}

Event EventFromJSON(const json& j) {
  Event e;
  Read(j, "start", e.Start);
  Read(j, "end", e.End);
  Read(j, "kind", e.Kind);
  auto it = j.find("level_db");
  if (it != j.end() && it->is_number()) e.LevelDB = it->get<double>();
  return e;
}

void Write(JsonWriter& w, const Reservation& r) {
  w.BeginObject();
  w.Key("session_uuid").String(r.SessionUUID);
  w.Key("asset_id").Int(r.AssetID);
  w.Key("version_id").Int(r.VersionID);
  w.Key("upload_endpoint").String(r.UploadEndpoint);
  w.Key("upload_token").String(r.UploadToken);
  w.Key("direct_tus_location").String(r.DirectLocation);
  w.Key("upload_expires_at").String(r.UploadExpiresAt);
  w.EndObject();
}

Reservation ReservationFromJSON(const json& j) {
  Reservation r;
  Read(j, "session_uuid", r.SessionUUID);
  Read(j, "asset_id", r.AssetID);
  Read(j, "version_id", r.VersionID);
  Read(j, "upload_endpoint", r.UploadEndpoint);
  Read(j, "upload_token", r.UploadToken);
  Read(j, "direct_tus_location", r.DirectLocation);
  Read(j, "upload_expires_at", r.UploadExpiresAt);
  return r;
}

// Several members are left out when empty, zero or unset, and ItemFromJSON then keeps their
// defaults. A new member has to be added to both functions under the same key.
void Write(JsonWriter& w, const Item& it) {
  w.BeginObject();
  w.Key("id").String(it.ID);
  w.Key("production_id").Int(it.ProductionID);
  w.Key("production").String(it.Production);
  w.Key("path").String(it.Path);
  w.Key("rel_path").String(it.RelPath);
  w.Key("card_label").String(it.CardLabel);
  w.Key("size").Int(it.Size);
  w.Key("stage").String(it.Stage);
  if (it.Info) Write(w.Key("info"), *it.Info);
  if (!it.ProxyPath.empty()) w.Key("proxy_path").String(it.ProxyPath);
  if (it.ProxySize != 0) w.Key("proxy_size").Int(it.ProxySize);
  auto events = [&](const char* key, const std::vector<Event>& list) {
    if (list.empty()) return;
    w.Key(key).BeginArray();
    for (const auto& e : list) Write(w, e);
    w.EndArray();
  };
  events("sound", it.Sound);
  events("shots", it.Shots);
  if (!it.Notes.empty()) {
    w.Key("notes").BeginArray();
    for (const auto& n : it.Notes) w.String(n);
    w.EndArray();
  }
  if (it.Reservation) Write(w.Key("reservation"), *it.Reservation);
  if (!it.Location.empty()) w.Key("location").String(it.Location);
  w.Key("progress").Double(it.Progress);
  w.Key("status").String(it.Status);
  if (!it.Error.empty()) w.Key("error").String(it.Error);
  w.Key("attempts").Int(it.Attempts);
  if (!it.ResumeStage.empty()) w.Key("resume_stage").String(it.ResumeStage);
  w.Key("added_at").String(it.AddedAt.Format());
  if (it.FinishedAt) w.Key("finished_at").String(it.FinishedAt->Format());
  w.EndObject();
}

ojson ToJSON(const Item& item) { return Document(item); }
ojson ToJSON(const MediaInfo& info) { return Document(info); }
ojson ToJSON(const Event& e) { return Document(e); }
ojson ToJSON(const Reservation& r) { return Document(r); }

Item ItemFromJSON(const json& j) {
  Item it;
  Read(j, "id", it.ID);
  Read(j, "production_id", it.ProductionID);
  Read(j, "production", it.Production);
  Read(j, "path", it.Path);
  Read(j, "rel_path", it.RelPath);
  Read(j, "card_label", it.CardLabel);
  Read(j, "size", it.Size);
  Read(j, "stage", it.Stage);
  // Info stays unset unless the member is an object; an object that lacks some members still sets
  // it, with defaults for those.
  if (const json* info = Object(j, "info")) it.Info = MediaInfoFromJSON(*info);
  Read(j, "proxy_path", it.ProxyPath);
  Read(j, "proxy_size", it.ProxySize);
  it.Sound = Events(j, "sound");
  it.Shots = Events(j, "shots");
  Read(j, "notes", it.Notes);  // absent from older files: nothing noted
  if (const json* r = Object(j, "reservation")) it.Reservation = ReservationFromJSON(*r);
  Read(j, "location", it.Location);
  Read(j, "progress", it.Progress);
  Read(j, "status", it.Status);
  Read(j, "error", it.Error);
  Read(j, "attempts", it.Attempts);
  Read(j, "resume_stage", it.ResumeStage);
  Read(j, "added_at", it.AddedAt);
  // FinishedAt is optional, so it is parsed here: an absent or unreadable time leaves it unset.
  auto fin = j.find("finished_at");
  if (fin != j.end() && fin->is_string()) {
    if (auto t = Timestamp::Parse(fin->get<std::string>())) it.FinishedAt = *t;
  }
  return it;
}

std::string Item::Title() const {
  std::string name = LastPathElement(Path);
  size_t dot = Path.rfind('.');
  // The last dot counts only when no separator follows it. In D:\card.1\clip it belongs to the
  // folder, so clip keeps its whole name.
  if (dot != std::string::npos && Path.find_first_of("\\/", dot) == std::string::npos) {
    std::string ext = Path.substr(dot);
    if (name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
      name.resize(name.size() - ext.size());
    }
  }
  if (!CardLabel.empty()) name += " \xC2\xB7 " + CardLabel;
  return name;
}

Queue::Queue(fs::path path) : path_(std::move(path)) { Settings.Site = kDefaultSite; }

// fn runs with mu_ held. It must not call Save, which takes saveMu_ before mu_: the reversed order
// could leave two threads waiting for each other.
void Queue::Update(const std::function<void()>& fn) {
  std::lock_guard lock(mu_);
  fn();
}

// Copies the items themselves, not the pointers, so the caller can read the result without the
// lock.
std::vector<Item> Queue::Snapshot() const {
  std::lock_guard lock(mu_);
  std::vector<Item> out;
  out.reserve(Items.size());
  for (const auto& it : Items) out.push_back(*it);
  return out;
}

std::vector<TimelineImport> Queue::Snapshot2Imports() const {
  std::lock_guard lock(mu_);
  return Imports;
}

// Touches only failed imports with this id, so one that is waiting or under way keeps its
// attempts. Save comes after Update has released mu_, and runs even when nothing matched.
Error Queue::RetryImport(const std::string& id) {
  Update([&] {
    for (auto& imp : Imports) {
      if (imp.ID != id || imp.Status != "failed") continue;
      imp.Status = "waiting";
      imp.Detail = "Waiting";
      imp.Attempts = 0;
      imp.NextTry = Timestamp();
    }
  });
  return Save();
}

// Takes a used buffer so that its storage can serve again, and holds mu_ throughout so that the
// lists and settings come from one moment.
Result<std::string> Queue::Encode(std::string buffer) const {
  try {
    JsonWriter w(std::move(buffer));
    std::lock_guard lock(mu_);
    w.BeginObject();
    w.Key("items").BeginArray();
    for (const auto& it : Items) Write(w, *it);
    w.EndArray();
    if (!Imports.empty()) {
      w.Key("imports").BeginArray();
      for (const auto& imp : Imports) Write(w, imp);
      w.EndArray();
    }
    if (!Autos.empty()) {
      w.Key("automations").BeginArray();
      for (const auto& a : Autos) WriteAutomation(w, a);
      w.EndArray();
    }
    Write(w.Key("settings"), Settings);
    w.EndObject();
    return w.Take();
  } catch (const std::exception& e) {
    return FromException(e, "could not encode the queue");
  }
}

// Replaces only the parts the document has. A missing list leaves the current one; null clears
// imports and automations but leaves items alone. Settings are overlaid member by member.
void Queue::Decode(const json& doc) {
  if (!doc.is_object()) return;
  std::lock_guard lock(mu_);
  auto items = doc.find("items");
  if (items != doc.end() && items->is_array()) {
    Items.clear();
    for (const auto& j : *items) {
      if (j.is_object()) Items.push_back(std::make_shared<Item>(ItemFromJSON(j)));
    }
  }
  if (auto it = doc.find("imports"); it != doc.end() && (it->is_array() || it->is_null())) {
    Imports.clear();
    if (it->is_array()) {
      for (const auto& j : *it) {
        if (j.is_object()) Imports.push_back(TimelineImportFromJSON(j));
      }
    }
  }
  if (auto it = doc.find("automations"); it != doc.end() && (it->is_array() || it->is_null())) {
    Autos.clear();
    if (it->is_array()) {
      for (const auto& j : *it) {
        if (j.is_object()) Autos.push_back(AutomationFromJSON(j));
      }
    }
  }
  if (const json* s = Object(doc, "settings")) ReadSettings(*s, Settings);
}

// saveMu_ is held to the end, so saves run one after another and do not share the .tmp file or
// saveBuffer_. mu_ is released once Encode returns, so changes to the queue need not wait for the
// disk.
Error Queue::Save() {
  std::lock_guard saving(saveMu_);
  // LoadQueue sets this when an unreadable file could not be kept aside; while it is set, nothing
  // is written and Save returns this error.
  Error err = saveBlocked_;
  if (!err) {
    auto bytes = Encode(std::move(saveBuffer_));
    if (bytes.Ok()) {
      fs::path tmp = path_;
      tmp += ".tmp";
      // The queue file is replaced only after the temporary file beside it was written without
      // error, so a failed write leaves the previous queue in place.
      err = platform::WriteFileSynced(tmp, *bytes);
      if (!err) err = platform::ReplaceFile(tmp, path_);
      saveBuffer_ = std::move(*bytes);
    } else {
      err = bytes.Err();
    }
  }
  // A lock of its own lets LastSaveError answer while a save is still writing. A success is stored
  // too and so clears an earlier error.
  std::lock_guard last(lastMu_);
  lastSaveErr_ = err;
  return err;
}

Error Queue::LastSaveError() const {
  std::lock_guard last(lastMu_);
  return lastSaveErr_;
}

fs::path AppDataDir(const std::string& name) {
  fs::path base;
  // Falls back from the local folder to the roaming one and then to the temporary folder.
  if (fs::path local = platform::EnvPath("LOCALAPPDATA"); !local.empty()) {
    base = local;
  } else if (auto roaming = platform::RoamingAppDataDir()) {
    base = *roaming;
  } else {
    base = platform::TempDir();
  }
  fs::path dir = base / "Torvan" / name;
  (void)platform::MakeOwnerOnlyDirs(dir / "proxies");
  return dir;
}

namespace {

// "queue.json.unreadable-20261215-101500" beside the file: the time it was
// found unreadable, in UTC.
fs::path AsideName(const fs::path& file) {
  std::string digits;
  // The first 19 characters hold date and time to the second: 2026-12-15T10:15:00 leaves
  // 20261215101500, and the dash goes in after the eighth digit.
  for (char c : Timestamp::Now().Format().substr(0, 19)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  digits.insert(8, "-");
  fs::path aside = file;
  aside += ".unreadable-" + digits;
  // A second file set aside within the same second gets -2, the next -3, until the name is free.
  for (int n = 2; fs::exists(aside); ++n) {
    aside = file;
    aside += ".unreadable-" + digits + "-" + std::to_string(n);
  }
  return aside;
}

}  // namespace

std::shared_ptr<Queue> LoadQueue(const fs::path& dir) {
  auto q = std::make_shared<Queue>(dir / "queue.json");
  std::error_code ec;
  if (fs::exists(q->Path(), ec)) {
    std::ifstream in(q->Path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unopened file becomes null, and broken or empty text a discarded value; neither is an
    // object, so both take the branch that sets the file aside.
    json doc = in.bad() || !in.is_open() ? json(nullptr) : json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_object()) {
      q->Decode(doc);
    } else {
      // A file that is there but can't be read is kept as it is, so that the
      // next save never overwrites a user's clips; the app says where it went.
      fs::path aside = AsideName(q->Path());
      fs::rename(q->Path(), aside, ec);
      // If the rename fails, a copy is tried, and its success clears ec. The original then stays
      // in place for the next save to replace, with its content kept in the copy.
      if (ec) fs::copy_file(q->Path(), aside, ec);
      if (!ec) {
        q->KeptAside = aside;
      } else {
        q->saveBlocked_ = Wrap(NewError(ec.message()), "the queue file " + PathText(q->Path()) +
                                                           " can't be read or kept aside, so nothing is saved over it");
      }
    }
  }
  q->Update([&] {
    for (auto& it : q->Items) {
      // Work cut off when the program last ended is not running now, so its old status and
      // progress are reset. Stage is kept, and finished items keep their last status.
      if (!IsTerminal(it->Stage)) {
        it->Status = "Waiting";
        it->Progress = 0;
      }
    }
    // An empty site in the file overrides the constructor's default, so the default is put back
    // here.
    if (q->Settings.Site.empty()) q->Settings.Site = kDefaultSite;
  });
  return q;
}

}  // namespace torvan
