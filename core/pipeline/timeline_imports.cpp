// Sending the queued timeline imports: each waiting import goes to the service
// once every clip of it that is still in the queue is through; "clips not
// ready" answers put it back to wait.
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/paths.h"
#include "core/pipeline/processor.h"

namespace torvan {
namespace {

using json = nlohmann::json;

constexpr const char* kImportPath = "/api/prod_cut_room.php";

namespace detail {
constexpr const char* kImporting = "Rebuilding the timeline in the Rar Ivev";
constexpr const char* kNotReady = "Waiting for Torvan to finish processing the clips";
constexpr const char* kTooLong = "Torvan took too long to process the clips. Import the timeline again later.";
constexpr const char* kContinue = "Waiting to continue";
}  // namespace detail

// Seconds decide and the nanoseconds only break a tie: 10 s + 5 ns is before 10 s + 7 ns. Equal
// times are not before each other, so an import whose NextTry is exactly now is tried.
bool Before(const Timestamp& a, const Timestamp& b) {
  return a.UnixSeconds != b.UnixSeconds ? a.UnixSeconds < b.UnixSeconds : a.Nanos < b.Nanos;
}

}  // namespace

json Processor::importBody(const TimelineImport& imp) {
  // Made an array from the start, so that an import without clips sends an empty list and not
  // null.
  json clips = json::array();
  for (const ImportClip& c : imp.Clips) {
    clips.push_back({
        {"track", c.Track},
        {"source_id", c.SourceID},
        {"in", c.In},
        {"out", c.Out},
        {"seq_start", c.SeqStart},
        {"name", c.Name},
    });
  }
  return {
      {"prod_id", imp.ProductionID},
      {"name", imp.Name},
      {"source_app", imp.App},
      {"clips", std::move(clips)},
  };
}

// Does not look at NextTry: an import sitting out its pause after a "not ready" answer still
// counts as waiting here, though runImports passes over it.
bool Processor::importsWaiting() const {
  bool waiting = false;
  Q->Update([&] {
    for (const auto& imp : Q->Imports) waiting = waiting || (imp.Status == "waiting" && mine(imp.ProductionID));
  });
  return waiting;
}

// The change goes to the queue's own entry, found by ID, because runImports works from a snapshot.
// An ID that is no longer there changes nothing, but the save and the notice still follow.
void Processor::setImport(const std::string& id, const std::function<void(TimelineImport&)>& change) {
  Q->Update([&] {
    for (auto& imp : Q->Imports) {
      if (imp.ID == id) change(imp);
    }
  });
  (void)Q->Save();
  changed();
}

// Makes one pass over the imports, one request at a time. True only when the service answered that
// the user is signed out; a cancelled pass, a held network and a finished pass all give false.
bool Processor::runImports(std::stop_token cancel) {
  if (NetworkHeld()) return false;  // sent once the service can be reached
  for (const TimelineImport& imp : Q->Snapshot2Imports()) {
    if (imp.Status != "waiting" || !mine(imp.ProductionID) || Before(Timestamp::Now(), imp.NextTry)) continue;

    // Held up while any of its clips is still on its way through this queue;
    // failed for good when one of them has failed.
    bool held = false;
    // Points into `items`, so that snapshot has to live until the message is built. With several
    // failed clips, the last one found is named.
    const Item* failed = nullptr;
    const std::vector<Item> items = Q->Snapshot();
    for (const Item& item : items) {
      if (item.ProductionID != imp.ProductionID || item.Stage == stage::kDone || item.Stage == stage::kDuplicate) {
        continue;
      }
      for (const ImportClip& clip : imp.Clips) {
        if (clip.SourceID != item.ID) continue;
        // Set for a failed clip too, so the check on `held` below also keeps a failed import from
        // being sent. A clip with no item in the queue holds nothing up.
        held = true;
        if (item.Stage == stage::kFailed) failed = &item;
      }
    }
    if (failed) {
      const std::string text = "A clip failed to upload (" + LastPathElement(failed->Path) +
                               "). Retry it, then import the timeline again.";
      setImport(imp.ID, [&](TimelineImport& t) {
        t.Status = "failed";
        t.Detail = text;
      });
    }
    if (held) continue;

    // Leaves "waiting" before the request goes out, so importsWaiting stops counting it; each
    // outcome below sets the status again.
    setImport(imp.ID, [](TimelineImport& t) {
      t.Status = "importing";
      t.Detail = detail::kImporting;
    });

    const json body = importBody(imp);
    const Query query{{"action", {"import_timeline"}}, {"prod_id", {std::to_string(imp.ProductionID)}}};
    ImportReply reply;
    Error err = Client->Call(cancel, "POST", kImportPath, query, &body, &reply);

    if (!err) {
      const std::string text =
          "In the Rar Ivev: " + std::to_string(reply.Clips) + " clips, " + std::to_string(reply.Cutaways) + " cutaways";
      setImport(imp.ID, [&](TimelineImport& t) {
        t.Status = "done";
        t.ProjectURL = reply.URL;
        t.Detail = text;
        t.Warnings.insert(t.Warnings.end(), reply.Warnings.begin(), reply.Warnings.end());
      });
      continue;
    }
    // A 409 is the "clips not ready" answer, the one error that is retried after a pause and
    // counted.
    if (const APIError* api = As<APIError>(err); api && api->Status == 409) {
      Timestamp nextTry = Timestamp::Now();
      nextTry.UnixSeconds += kImportRetry.count();
      setImport(imp.ID, [&](TimelineImport& t) {
        t.NextTry = nextTry;
        ++t.Attempts;
        // Counted before the comparison: if the maximum were 3, the first three 409 answers would
        // wait again and the fourth would fail the import.
        if (t.Attempts > kMaxImportAttempts) {
          t.Status = "failed";
          t.Detail = detail::kTooLong;
        } else {
          t.Status = "waiting";
          t.Detail = detail::kNotReady;
        }
      });
      continue;
    }
    // Neither case says anything about the import itself, so Attempts and NextTry stay as they
    // are.
    if (Is(err, ErrSignedOut()) || cancel.stop_requested()) {
      // Sent again on the next pass; the imports after it wait for that too.
      setImport(imp.ID, [](TimelineImport& t) {
        t.Status = "waiting";
        t.Detail = detail::kContinue;
      });
      return Is(err, ErrSignedOut());
    }
    // Any other error is final: the status is no longer "waiting", so later passes skip this
    // import, while this pass goes on to the next.
    const std::string text = err.Message();
    setImport(imp.ID, [&](TimelineImport& t) {
      t.Status = "failed";
      t.Detail = text;
    });
  }
  return false;
}

}  // namespace torvan
