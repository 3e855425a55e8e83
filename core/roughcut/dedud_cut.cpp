/*
 * Turns the rough-cut requests into calls of client.rc and their replies into values. Where a
 * reply is read, the callback parses it and moves the result into a local, which is returned only
 * when rc reports no error. Texts the user wrote are passed to log::Hide before the request is
 * sent, so that order must stay.
 */
#include "core/roughcut/dedud_cut.h"

#include "core/base/log.h"

namespace torvan {

using nlohmann::json;

namespace {

// What the user wrote goes to the service and may come back in its words:
// every text of `value` (of at least a few characters) is kept out of the log.
void HideTexts(const json& value) {
  if (value.is_string()) {
    log::Hide(value.get_ref<const std::string&>());
  } else if (value.is_structured()) {
    // Walking a JSON object visits its values, so member names are not hidden; numbers, booleans
    // and nulls are passed over.
    for (const auto& member : value) HideTexts(member);
  }
}

}  // namespace

Result<RCState> DedudCutState(std::stop_token cancel, Client& client, int64_t productionID) {
  RCState state;
  Error err = client.rc(cancel, "GET", "state", productionID, nullptr, ReplyTarget::Text([&](std::string_view text) {
                          auto st = RCStateFromReply(text);
                          if (!st) return st.Err();
                          state = std::move(*st);
                          return Error();
                        }));
  if (err) return err;
  return state;
}

Result<RCJob> DedudCutStart(std::stop_token cancel, Client& client, int64_t productionID,
                            const std::optional<std::vector<int64_t>>& versionIDs, const Brief& brief) {
  // A missing and an empty version list both go out as null; versions 5 and 8 go out as an array
  // of the two.
  json body = {{"brief", brief.Story},
               {"must_use", brief.MustUse},
               {"target_minutes", brief.TargetMinutes},
               {"language", brief.Language},
               {"options", json(brief.Options)},
               {"origin", "clipmere"},
               {"version_ids", versionIDs && !versionIDs->empty() ? json(*versionIDs) : json(nullptr)}};
  log::Hide(brief.Story);
  log::Hide(brief.MustUse);
  HideTexts(json(brief.Options));  // the answers, the people the user knows among them
  RCJob job;
  Error err = client.rc(cancel, "POST", "start", productionID, &body, ReplyTarget::Text([&](std::string_view text) {
                          auto j = RCJobFromReply(text);
                          if (!j) return j.Err();
                          job = std::move(*j);
                          return Error();
                        }));
  if (err) return err;
  return job;
}

Error DedudCutConfirm(std::stop_token cancel, Client& client, int64_t productionID, int64_t jobID,
                      const Confirmation& confirmation) {
  json body = ConfirmationBody(confirmation);
  HideTexts(body);
  body["job_id"] = jobID;
  // Without a reply target, success is judged by the returned error alone.
  return client.rc(cancel, "POST", "confirm", productionID, &body);
}

}  // namespace torvan
