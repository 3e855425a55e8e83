// Timeline imports: a named list of clip placements that the service rebuilds
// as an editor's timeline once the clips are uploaded. They enter through the
// queue file's "imports" list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/store/timestamp.h"

namespace torvan {

class JsonWriter;

struct ImportClip {
  int64_t Track = 0;
  std::string SourceID;
  double In = 0;
  double Out = 0;
  double SeqStart = 0;
  std::string Name;
  friend bool operator==(const ImportClip&, const ImportClip&) = default;
};

struct TimelineImport {
  std::string ID;
  int64_t ProductionID = 0;
  std::string Production;
  std::string Name;
  std::string App;
  std::vector<ImportClip> Clips;
  std::string Status;  // "waiting", "importing", "done" or "failed"
  std::string Detail;
  std::string ProjectURL;
  std::vector<std::string> Warnings;
  Timestamp AddedAt;
  Timestamp NextTry;  // the zero time: at once
  int Attempts = 0;
  friend bool operator==(const TimelineImport&, const TimelineImport&) = default;
};

void Write(JsonWriter& w, const ImportClip& clip);
void Write(JsonWriter& w, const TimelineImport& imp);
ImportClip ImportClipFromJSON(const nlohmann::json& j);
TimelineImport TimelineImportFromJSON(const nlohmann::json& j);

// The service's answer to an import. Missing (or null) members stay empty
// (a null warning is an empty text); a member of another kind, a count that
// is not a whole 64-bit number, or a reply that is not an object makes it
// unreadable (from_json throws).
struct ImportReply {
  int64_t ProjectID = 0;
  std::string URL;
  int64_t Clips = 0;
  int64_t Cutaways = 0;
  std::vector<std::string> Warnings;
};
void from_json(const nlohmann::json& j, ImportReply& r);

}  // namespace torvan
