// Rough-cut records: what the user asked for and keeps (Automation, Brief),
// what the service reports (RCState, RCJob, Discovery and its parts) and what
// the user answers (Confirmation). No service calls here: see dedud_cut.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/store/ordered.h"
#include "core/store/timestamp.h"

namespace torvan {

class JsonWriter;

// What the user asked for.
struct Brief {
  std::string Story;
  std::string MustUse;
  double TargetMinutes = 0;
  std::string Language;                        // a key of RCState's Languages
  std::map<std::string, std::string> Options;  // wizard question key -> answer key
  bool AllFootage = false;  // cut from all footage rather than the listed clip versions
  friend bool operator==(const Brief&, const Brief&) = default;
};

// The state of a rough-cut request. Values are the texts stored in the file.
namespace autostatus {
inline const std::string kWaitingUploads = "waiting_uploads";
inline const std::string kAwaitingPayment = "awaiting_payment";
inline const std::string kStarting = "starting";
inline const std::string kRunning = "running";
inline const std::string kBuilding = "building";
inline const std::string kConfirm = "confirm";
inline const std::string kDone = "done";
inline const std::string kFailed = "failed";
inline const std::string kCancelled = "cancelled";
}  // namespace autostatus

// One automatic rough-cut request, kept in the queue file.
struct Automation {
  std::string ID;  // 12 characters from NewAutomationID
  int64_t ProductionID = 0;
  std::string Production;
  torvan::Brief Brief;
  std::string Status;
  std::string Detail;  // one line for the user
  int64_t JobID = 0;
  std::string ProjectURL;
  std::string ScriptURL;
  std::string TranscriptURL;
  bool Retryable = false;  // a failed request may start again without a new purchase
  std::string TermsVersion;
  Timestamp CreatedAt;
  std::optional<Timestamp> PaidAt;
  friend bool operator==(const Automation&, const Automation&) = default;
};

struct RCTerms {
  std::string Version;
  std::string URL;
  std::string Label;
  friend bool operator==(const RCTerms&, const RCTerms&) = default;
};

// A person the service found. The service's members are matched to these
// fields whatever their letter case.
struct FoundPerson {
  std::string ID;
  std::string Name;
  std::string Role;
  std::string Evidence;
  std::string Confidence;
  std::vector<std::string> Clips;  // source identities of the clips showing the person
  friend bool operator==(const FoundPerson&, const FoundPerson&) = default;
};

struct FoundPlace {
  std::string ID;
  std::string Name;
  std::string IntExt;  // interior, exterior or both, in the service's words
  friend bool operator==(const FoundPlace&, const FoundPlace&) = default;
};

struct FoundQuestion {
  std::string ID;
  std::string Question;
  friend bool operator==(const FoundQuestion&, const FoundQuestion&) = default;
};

struct Discovery {
  std::string Title;
  std::string Logline;
  std::vector<FoundPerson> People;
  std::vector<FoundPlace> Locations;
  std::vector<FoundQuestion> Questions;
  friend bool operator==(const Discovery&, const Discovery&) = default;
};

// Job statuses acted on; any other value counts as running.
namespace jobstatus {
inline const std::string kAwaitingConfirmation = "awaiting_confirmation";
inline const std::string kComplete = "complete";
inline const std::string kFailed = "failed";
inline const std::string kAssembling = "assembling";
inline const std::string kWriting = "writing";
}  // namespace jobstatus

// One rough-cut job on the service.
struct RCJob {
  int64_t ID = 0;
  std::string Reference;
  std::string Status;
  std::string StatusLabel;
  std::string StageDetail;
  double Progress = 0;  // percent, 0 to 100
  std::string Origin;
  std::optional<int64_t> ResultProjectID;
  std::optional<std::string> Error;
  std::optional<torvan::Discovery> Discovery;
  std::map<std::string, nlohmann::json> Outputs;  // named results
  friend bool operator==(const RCJob&, const RCJob&) = default;
};

// The rough-cut state of one production as the service reports it.
struct RCState {
  std::string Phase;
  std::string PriceLabel;
  std::string TaxNote;
  bool CheckoutReady = false;
  bool IsOwner = false;
  bool CanPurchase = false;
  bool CanStart = false;  // a paid generation is available
  Choices Languages;
  std::map<std::string, Choices> Wizard;  // brief question key -> its answers
  RCTerms Terms;
  std::optional<RCJob> Job;
  friend bool operator==(const RCState&, const RCState&) = default;
};

// The user's answer to a discovery.
struct Confirmation {
  std::string Title;
  std::vector<std::map<std::string, nlohmann::json>> People;
  std::vector<std::map<std::string, nlohmann::json>> Locations;
  std::map<std::string, std::string> Answers;  // FoundQuestion ID -> answer
  std::string Notes;
  friend bool operator==(const Confirmation&, const Confirmation&) = default;
};

// ---- Queue file forms (lenient: a member of the wrong type keeps its default)

void WriteAutomation(JsonWriter& w, const Automation& a);
Automation AutomationFromJSON(const nlohmann::json& j);
nlohmann::ordered_json ToJSON(const Automation& a);

// ---- Service replies (strict: a member of the wrong kind fails the reply) ----

// An RCState from the JSON text of the object; its choice lists keep the
// order of the text.
Result<RCState> RCStateFromJSON(std::string_view text);
// The member "state" of a reply's text; null or missing gives an empty state.
Result<RCState> RCStateFromReply(std::string_view text);
// The member "job" of a reply's text; missing or null fails.
Result<RCJob> RCJobFromReply(std::string_view text);
Result<RCJob> RCJobFromJSON(const nlohmann::json& j);
Result<Discovery> DiscoveryFromJSON(const nlohmann::json& j);
// The clips a "source_lookup" reply reports ready: the names of the members
// of its "found" object whose "status" is "ready". A missing or null "found"
// and null entries report nothing; an entry that is not an object, or whose
// "status" or "version_id" is of another kind, fails the reply.
Result<std::set<std::string>> SourceLookupReady(std::string_view text);

// The body members of a confirmation: "title", "people", "locations",
// "answers", "notes".
nlohmann::json ConfirmationBody(const Confirmation& c);

}  // namespace torvan
