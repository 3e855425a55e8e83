/*
 * Holds a list of media items with their stage, results and settings, and stores it as a JSON file
 * that outlasts the program. LoadQueue reads the file, Decode fills the queue through the FromJSON
 * readers, and unfinished items are set back to waiting. Save goes the other way, from Encode's
 * text through a temporary file to the real one. The readers pass over missing or mistyped
 * members, so a partly odd document still yields what it can. mu_ guards the contents, so changes
 * belong inside Update and readers can work from a Snapshot; saveMu_ covers the file writing.
 */
#include "core/queue.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/platform/platform.h"
#include "core/site.h"

namespace torvan {
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using json = nlohmann::json;

namespace {

// Member readers: a member that is missing or of the wrong type keeps the
// default already in `out`.
void Read(const json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) out = it->get<std::string>();
}
void Read(const json& j, const char* key, double& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_number()) out = it->get<double>();
}
void Read(const json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_boolean()) out = it->get<bool>();
}
template <class Int>
void ReadInt(const json& j, const char* key, Int& out) {
  auto it = j.find(key);
  if (it == j.end()) return;
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    if (v <= static_cast<uint64_t>(std::numeric_limits<Int>::max())) out = static_cast<Int>(v);
  } else if (it->is_number_integer()) {
    auto v = it->get<int64_t>();
    if (v >= std::numeric_limits<Int>::min() && v <= std::numeric_limits<Int>::max()) out = static_cast<Int>(v);
  }
}
void Read(const json& j, const char* key, int& out) { ReadInt(j, key, out); }
void Read(const json& j, const char* key, int64_t& out) { ReadInt(j, key, out); }
void Read(const json& j, const char* key, Timestamp& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) {
    // Text that Parse rejects leaves out as it was, like a missing member.
    if (auto t = Timestamp::Parse(it->get<std::string>())) out = *t;
  }
}
// The pointer refers into j, so it holds only while j lives unchanged. Null means either missing
// or not an object.
const json* Object(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_object() ? &*it : nullptr;
}
std::vector<Event> Events(const json& j, const char* key) {
  std::vector<Event> out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    // Entries that aren't objects are skipped, so the result can be shorter than the array.
    if (e.is_object()) out.push_back(EventFromJSON(e));
  }
  return out;
}

// The keys are the file's format and differ from the field names (Preset is "preset_height"), so
// ReadSettings must use the same ones.
ojson ToJSON(const Settings& s) {
  ojson j;
  j["site"] = s.Site;
  j["preset_height"] = s.Preset;
  j["keep_proxies"] = s.KeepProxy;
  j["production_id"] = s.Production;
  j["mode"] = s.Mode;
  return j;
}

// Members absent from j keep their present value in s, so Decode lays the stored settings over the
// constructor's defaults.
void ReadSettings(const json& j, Settings& s) {
  Read(j, "site", s.Site);
  Read(j, "preset_height", s.Preset);
  Read(j, "keep_proxies", s.KeepProxy);
  Read(j, "production_id", s.Production);
  Read(j, "mode", s.Mode);
}

// getenv gives null for an unset variable, and a std::string must not be built from null. Unset
// and empty look the same to the caller.
std::string EnvValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

// LoadQueue leaves items in these stages as they are; an item in another stage counts as
// unfinished and has its status and progress reset.
bool IsTerminal(const Stage& s) { return s == stage::kDone || s == stage::kFailed || s == stage::kDuplicate; }

ojson ToJSON(const MediaInfo& m) {
  ojson j;
  j["duration"] = m.Duration;
  j["width"] = m.Width;
  j["height"] = m.Height;
  j["frame_rate_num"] = m.FrameRateNum;
  j["frame_rate_den"] = m.FrameRateDen;
  j["timecode"] = m.Timecode;
  j["audio_channels"] = m.AudioChannels;
  j["has_video"] = m.HasVideo;
  j["has_audio"] = m.HasAudio;
  j["created_at"] = m.CreatedAt;
  j["codec"] = m.Codec;
  j["make"] = m.Make;
  j["model"] = m.Model;
  return j;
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
  return m;
}

ojson ToJSON(const Event& e) {
  ojson j;
  j["start"] = e.Start;
  j["end"] = e.End;
  j["kind"] = e.Kind;
  // Left out when there is no level, so that "no level" stays distinct from a level of 0.
  if (e.LevelDB) j["level_db"] = *e.LevelDB;
  return j;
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

ojson ToJSON(const Reservation& r) {
  ojson j;
  j["session_uuid"] = r.SessionUUID;
  j["asset_id"] = r.AssetID;
  j["version_id"] = r.VersionID;
  j["upload_endpoint"] = r.UploadEndpoint;
  j["upload_token"] = r.UploadToken;
  j["direct_tus_location"] = r.DirectLocation;
  j["upload_expires_at"] = r.UploadExpiresAt;
  return j;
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

// Optional parts are left out when unset, empty or zero, and ItemFromJSON then leaves the field as
// a new Item has it. A new field must be added to both functions, or it is lost on the next save
// and load.
ojson ToJSON(const Item& it) {
  ojson j;
  j["id"] = it.ID;
  j["production_id"] = it.ProductionID;
  j["production"] = it.Production;
  j["path"] = it.Path;
  j["rel_path"] = it.RelPath;
  j["card_label"] = it.CardLabel;
  j["size"] = it.Size;
  j["stage"] = it.Stage;
  if (it.Info) j["info"] = ToJSON(*it.Info);
  if (!it.ProxyPath.empty()) j["proxy_path"] = it.ProxyPath;
  if (it.ProxySize != 0) j["proxy_size"] = it.ProxySize;
  auto events = [](const std::vector<Event>& list) {
    ojson a = ojson::array();
    for (const auto& e : list) a.push_back(ToJSON(e));
    return a;
  };
  if (!it.Sound.empty()) j["sound"] = events(it.Sound);
  if (!it.Shots.empty()) j["shots"] = events(it.Shots);
  if (it.Reservation) j["reservation"] = ToJSON(*it.Reservation);
  if (!it.Location.empty()) j["location"] = it.Location;
  j["progress"] = it.Progress;
  j["status"] = it.Status;
  if (!it.Error.empty()) j["error"] = it.Error;
  j["attempts"] = it.Attempts;
  if (!it.ResumeStage.empty()) j["resume_stage"] = it.ResumeStage;
  j["added_at"] = it.AddedAt.Format();
  if (it.FinishedAt) j["finished_at"] = it.FinishedAt->Format();
  return j;
}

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
  if (const json* info = Object(j, "info")) it.Info = MediaInfoFromJSON(*info);
  Read(j, "proxy_path", it.ProxyPath);
  Read(j, "proxy_size", it.ProxySize);
  it.Sound = Events(j, "sound");
  it.Shots = Events(j, "shots");
  if (const json* r = Object(j, "reservation")) it.Reservation = ReservationFromJSON(*r);
  Read(j, "location", it.Location);
  Read(j, "progress", it.Progress);
  Read(j, "status", it.Status);
  Read(j, "error", it.Error);
  Read(j, "attempts", it.Attempts);
  Read(j, "resume_stage", it.ResumeStage);
  Read(j, "added_at", it.AddedAt);
  // A text that doesn't parse leaves FinishedAt unset, so the item reads as having no finish time.
  auto fin = j.find("finished_at");
  if (fin != j.end() && fin->is_string()) {
    if (auto t = Timestamp::Parse(fin->get<std::string>())) it.FinishedAt = *t;
  }
  return it;
}

// The file name without folder and extension, plus the card label if there is one:
// D:\card\A001.mov with the label B gives "A001 · B". Both kinds of slash separate folders. The
// label's separator is written as the UTF-8 bytes of the middle dot.
std::string Item::Title() const {
  size_t slash = Path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
  size_t dot = Path.rfind('.');
  // The last dot starts an extension only if no slash follows it: in /a.b/clip it belongs to the
  // folder, and the name stays "clip".
  if (dot != std::string::npos && Path.find_first_of("\\/", dot) == std::string::npos) {
    std::string ext = Path.substr(dot);
    if (name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
      name.resize(name.size() - ext.size());
    }
  }
  if (!CardLabel.empty()) name += " \xC2\xB7 " + CardLabel;
  return name;
}

// The default site is set before anything is loaded, so a queue with no file yet has one too.
Queue::Queue(fs::path path) : path_(std::move(path)) { Settings.Site = kDefaultSite; }

// fn runs with mu_ held, so Snapshot, Encode and Decode on other threads wait until it returns;
// keep slow work out of it.
void Queue::Update(const std::function<void()>& fn) {
  std::lock_guard lock(mu_);
  fn();
}

std::vector<Item> Queue::Snapshot() const {
  std::lock_guard lock(mu_);
  std::vector<Item> out;
  out.reserve(Items.size());
  // Copies the items themselves and not the shared pointers, so the caller can read them without
  // the lock while Update changes the originals.
  for (const auto& it : Items) out.push_back(*it);
  return out;
}

Result<std::string> Queue::Encode() const {
  try {
    ojson doc;
    {
      // The lock is held only while the document is built. dump then works on that separate
      // document, so writing out a long queue doesn't hold up Update.
      std::lock_guard lock(mu_);
      ojson items = ojson::array();
      for (const auto& it : Items) items.push_back(ToJSON(*it));
      doc["items"] = std::move(items);
      if (!Imports.empty()) doc["imports"] = Imports;
      if (!Autos.empty()) doc["automations"] = Autos;
      doc["settings"] = ToJSON(Settings);
    }
    // Invalid UTF-8 in a path must not make the whole save fail.
    return doc.dump(1, ' ', false, ojson::error_handler_t::replace);
  } catch (const std::exception& e) {
    return FromException(e, "could not encode the queue");
  }
}

void Queue::Decode(const json& doc) {
  if (!doc.is_object()) return;
  std::lock_guard lock(mu_);
  auto items = doc.find("items");
  if (items != doc.end() && items->is_array()) {
    // The list is replaced as a whole with new Item objects, so a pointer taken earlier no longer
    // refers to an item of this queue. A document without an items array leaves the present list
    // alone.
    Items.clear();
    for (const auto& j : *items) {
      if (j.is_object()) Items.push_back(std::make_shared<Item>(ItemFromJSON(j)));
    }
  }
  // These entries are kept as plain JSON objects, unknown members included, for Encode to write
  // back. The trip through text turns json into ordered_json. A value that isn't an array empties
  // the list.
  auto keep = [](const json& list, std::vector<ojson>& out) {
    out.clear();
    if (!list.is_array()) return;
    for (const auto& j : list) {
      if (j.is_object()) out.push_back(ojson::parse(j.dump()));
    }
  };
  if (auto it = doc.find("imports"); it != doc.end()) keep(*it, Imports);
  if (auto it = doc.find("automations"); it != doc.end()) keep(*it, Autos);
  if (const json* s = Object(doc, "settings")) ReadSettings(*s, Settings);
}

Error Queue::Save() {
  auto bytes = Encode();
  if (!bytes.Ok()) return bytes.Err();
  // Saves share one temporary name, so they must take turns from here on. Encode has already
  // released mu_, so the disk work doesn't block the queue's users.
  std::lock_guard lock(saveMu_);
  fs::path tmp = path_;
  tmp += ".tmp";
  // The real file is replaced only after the temporary one was written without error; a failed
  // write returns before path_ is touched.
  if (Error err = platform::WriteFileSynced(tmp, *bytes)) return err;
  return platform::ReplaceFile(tmp, path_);
}

fs::path AppDataDir(const std::string& name) {
  fs::path base;
  // The local folder comes first, then the roaming one, and the temporary folder is the last
  // resort, so there is a base in each case.
  if (std::string local = EnvValue("LOCALAPPDATA"); !local.empty()) {
    base = fs::path(local);
  } else if (auto roaming = platform::RoamingAppDataDir()) {
    base = *roaming;
  } else {
    base = platform::TempDir();
  }
  // Making the folders is an attempt only: its result is dropped and the path is returned either
  // way, so a failure shows when something is written there.
  fs::path dir = base / "Torvan" / name;
  (void)platform::MakeOwnerOnlyDirs(dir / "proxies");
  return dir;
}

std::shared_ptr<Queue> LoadQueue(const fs::path& dir) {
  auto q = std::make_shared<Queue>(dir / "queue.json");
  std::ifstream in(q->Path(), std::ios::binary);
  if (in) {
    std::ostringstream buf;
    buf << in.rdbuf();
    // With exceptions off, bad text gives a discarded value. Such a file, like a missing one,
    // leaves an empty queue with the default settings.
    json doc = json::parse(buf.str(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_discarded()) q->Decode(doc);
  }
  q->Update([&] {
    for (auto& it : q->Items) {
      // Nothing is being worked on right after loading, so the stored status and progress of an
      // unfinished item no longer hold. Its stage is kept.
      if (!IsTerminal(it->Stage)) {
        it->Status = "Waiting";
        it->Progress = 0;
      }
    }
    // An empty site stored in the file replaces the constructor's default during Decode, so the
    // default is put back here.
    if (q->Settings.Site.empty()) q->Settings.Site = kDefaultSite;
  });
  return q;
}

}  // namespace torvan
