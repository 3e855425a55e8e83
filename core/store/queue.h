// The queue: the app's whole persistent state apart from the sign-in session.
// Clips (items), timeline imports, rough-cut requests and a few settings, kept
// in memory as one Queue shared by the window, the processor and the
// automator, and on disk as queue.json in the per-user data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/store/automation.h"
#include "core/base/error.h"
#include "core/store/timeline_import.h"
#include "core/store/timestamp.h"

namespace torvan {

// A clip's stage. Values are the texts stored in the file.
using Stage = std::string;
namespace stage {
inline const Stage kQueued = "queued";
inline const Stage kProbed = "probed";
inline const Stage kProxied = "proxied";
inline const Stage kAnalysed = "analysed";
inline const Stage kReserved = "reserved";
inline const Stage kUploaded = "uploaded";
inline const Stage kDone = "done";
inline const Stage kFailed = "failed";
inline const Stage kDuplicate = "duplicate";
}  // namespace stage

// "done", "failed" and "duplicate": never picked by the processor.
bool IsTerminal(const Stage& s);

struct MediaInfo {
  double Duration = 0;
  int Width = 0;
  int Height = 0;
  int FrameRateNum = 0;
  int FrameRateDen = 0;
  std::string Timecode;
  int AudioChannels = 0;
  bool HasVideo = false;
  bool HasAudio = false;
  std::string CreatedAt;
  std::string Codec;
  std::string Make;
  std::string Model;
  // The chosen picture stream's own length, which the container's Duration
  // may exceed (sound that runs on): frames and seconds, 0 when unknown.
  int64_t VideoFrames = 0;
  double VideoDuration = 0;
  int AudioRate = 0;  // samples per second of the sound with the most channels; 0 without
  // What the footage check reads (unknown, so false or 0, in files written
  // before they were kept): the number of sound streams; the chosen picture's
  // two frame rates differ, or its rate is only a time base; its pictures are
  // interlaced; it is a single still picture.
  int AudioStreams = 0;
  bool VariableRate = false;
  bool Interlaced = false;
  bool StillPicture = false;
  friend bool operator==(const MediaInfo&, const MediaInfo&) = default;
};

struct Event {
  double Start = 0;
  double End = 0;
  std::string Kind;  // "cut", "loud_onset", "loud_sustained" or "quiet"
  std::optional<double> LevelDB;
  friend bool operator==(const Event&, const Event&) = default;
};

struct Reservation {
  std::string SessionUUID;
  int64_t AssetID = 0;
  int64_t VersionID = 0;
  std::string UploadEndpoint;
  std::string UploadToken;
  std::string DirectLocation;
  std::string UploadExpiresAt;
  friend bool operator==(const Reservation&, const Reservation&) = default;
};

struct Item {
  std::string ID;
  int64_t ProductionID = 0;
  std::string Production;
  std::string Path;
  std::string RelPath;
  std::string CardLabel;
  int64_t Size = 0;
  torvan::Stage Stage = stage::kQueued;
  std::optional<MediaInfo> Info;
  std::string ProxyPath;
  int64_t ProxySize = 0;
  std::vector<Event> Sound;
  std::vector<Event> Shots;
  // What the footage check found worth telling about the clip (note keys,
  // core/footage/notes.h), from its probe and its sound; empty when nothing
  // (or when it was added before clips were checked).
  std::vector<std::string> Notes;
  std::optional<torvan::Reservation> Reservation;
  std::string Location;
  double Progress = 0;
  std::string Status;
  std::string Error;
  int Attempts = 0;
  std::string ResumeStage;
  Timestamp AddedAt;
  std::optional<Timestamp> FinishedAt;

  // The display title: file name without extension, then " · " and the card
  // label when there is one.
  std::string Title() const;

  friend bool operator==(const Item&, const Item&) = default;
};

struct Settings {
  std::string Site;  // the service origin in use
  int Preset = 720;  // 1080 selects the 1080-line proxy, anything else 720
  bool KeepProxy = false;
  int64_t Production = 0;
  std::string Mode;
  friend bool operator==(const Settings&, const Settings&) = default;
};

class Queue {
 public:
  explicit Queue(std::filesystem::path path);
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Guarded by the queue's lock: touch them only inside Update (or before the
  // queue is shared). Items are held by reference so a record keeps its
  // identity while others are appended.
  std::vector<std::shared_ptr<Item>> Items;
  std::vector<TimelineImport> Imports;
  // Rough-cut requests, in the order they were made.
  std::vector<Automation> Autos;
  torvan::Settings Settings;

  const std::filesystem::path& Path() const { return path_; }

  // Where LoadQueue kept a queue file that was there but could not be read
  // (empty when there was none): the next save never writes over it. Set
  // before the queue is shared; read-only after that.
  std::filesystem::path KeptAside;

  // Runs fn under the queue's lock. fn must not call Save, Snapshot or Update.
  void Update(const std::function<void()>& fn);
  // Copies of all items, in queue order.
  std::vector<Item> Snapshot() const;
  // Copies of all timeline imports, in order.
  std::vector<TimelineImport> Snapshot2Imports() const;
  // Puts every failed import with this ID back to waiting, then saves.
  Error RetryImport(const std::string& id);
  // Writes the whole queue to its file: <path>.tmp, flushed, renamed over.
  Error Save();
  // The error of the last save, whoever made it; none when it worked (or
  // before the first). The window tells the user, as callers drop it.
  Error LastSaveError() const;

  // Copies of all rough-cut requests, in list order.
  std::vector<Automation> Automations() const;
  // Appends a request and saves the queue; the save's error, if any.
  Error AddAutomation(Automation a);
  // The first request of the production that is still open: not "done", not
  // "cancelled", and not "failed" unless it may be retried.
  std::optional<Automation> ActiveAutomation(int64_t productionID) const;

  // The file's text for the current state (under the lock). `buffer` lends
  // its memory to the text.
  Result<std::string> Encode(std::string buffer = {}) const;
  // Takes a decoded file into this queue, member by member (under the lock).
  void Decode(const nlohmann::json& doc);

 private:
  friend std::shared_ptr<Queue> LoadQueue(const std::filesystem::path& dir);

  mutable std::mutex mu_;  // guards the public members above
  std::mutex saveMu_;      // keeps two saves apart; guards saveBuffer_
  std::string saveBuffer_; // reused between saves: a large queue is written often
  mutable std::mutex lastMu_;  // guards lastSaveErr_ only
  Error lastSaveErr_;
  // Set when an unreadable file could not be kept aside: every save fails
  // with it rather than write over the user's file.
  Error saveBlocked_;
  std::filesystem::path path_;
};

// The data folder <base>/Torvan/<name>, created with its "proxies" folder.
std::filesystem::path AppDataDir(const std::string& name);

// The queue in <dir>/queue.json; never fails (a bad file gives what fits).
std::shared_ptr<Queue> LoadQueue(const std::filesystem::path& dir);

// JSON forms of the records (the file's layout).
nlohmann::ordered_json ToJSON(const Item& item);
Item ItemFromJSON(const nlohmann::json& j);
nlohmann::ordered_json ToJSON(const MediaInfo& info);
MediaInfo MediaInfoFromJSON(const nlohmann::json& j);
nlohmann::ordered_json ToJSON(const Event& e);
Event EventFromJSON(const nlohmann::json& j);
nlohmann::ordered_json ToJSON(const Reservation& r);
Reservation ReservationFromJSON(const nlohmann::json& j);

}  // namespace torvan
