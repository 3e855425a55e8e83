/*
 * Builds the demo's JSON replies from plain views of an order and its job. OrderJSON wraps
 * RCStateJSON, which wraps JobJSON, so one JobView feeds each level and their statuses agree. The
 * functions keep no state: what they say depends only on the view passed in, and an empty job
 * stands for an order whose job has not started. The ordered JSON type sends members in the order
 * they are written here.
 */
#include "demo/records.h"

namespace torvan::demo {
namespace {

// The ordered object keeps the choices as listed; a repeated key would only replace the earlier
// label.
ojson Choices(std::initializer_list<std::pair<const char*, const char*>> list) {
  ojson o = ojson::object();
  for (const auto& [key, label] : list) o[key] = label;
  return o;
}

ojson Wizard() {
  ojson w = ojson::object();
  w["film_type"] = Choices({{"observational", "Observational documentary"},
                            {"interview", "Interview-led"},
                            {"event", "Event or celebration"},
                            {"travel", "Travel film"},
                            {"promo", "Short promotional film"}});
  w["tone"] = Choices({{"warm", "Warm"}, {"upbeat", "Upbeat"}, {"reflective", "Reflective"}, {"dramatic", "Dramatic"}});
  w["pace"] = Choices({{"slow", "Slow and spacious"}, {"balanced", "Balanced"}, {"brisk", "Brisk"}});
  w["running_minutes"] = Choices({{"1", "1 minute"}, {"3", "3 minutes"}, {"5", "5 minutes"}, {"10", "10 minutes"}});
  w["audience"] = Choices({{"general", "Anyone"}, {"family", "Family and friends"}, {"clients", "Clients"},
                           {"festival", "Festival audience"}});
  w["narration"] = Choices({{"none", "No narration"}, {"captions", "On-screen captions"},
                            {"voiceover", "A voice-over script"}});
  return w;
}

// False without a job, so an order that has not started is neither complete nor failed.
bool Finished(const std::optional<JobView>& job, const char* status) { return job && job->Phase.Status == status; }

// Folds the job's statuses into fewer phases: "queued" and "processing" both give "making", and a
// status not listed passes through unchanged.
std::string Phase(const std::optional<JobView>& job) {
  if (!job) return "uploading";
  const std::string& s = job->Phase.Status;
  if (s == "queued" || s == "processing") return "making";
  if (s == "awaiting_confirmation") return "confirm";
  if (s == "assembling" || s == "writing") return "cutting";
  return s;  // "complete", "failed"
}

}  // namespace

// Members are copied after "ok" is set, so an "ok" in `data` would replace the true.
ojson OkReply(const ojson& data) {
  ojson o = {{"ok", true}};
  for (auto it = data.begin(); it != data.end(); ++it) o[it.key()] = it.value();
  return o;
}

ojson ErrorReply(const std::string& message, const std::string& code) {
  return {{"ok", false}, {"error", message}, {"code", code}};
}

ojson JobJSON(const JobView& job) {
  ojson j = {{"id", job.ID},
             {"reference", "RC-" + std::to_string(job.ID)},
             {"status", job.Phase.Status},
             {"status_label", job.Phase.Label},
             {"stage_detail", job.Phase.Detail},
             {"progress", job.Phase.Progress},
             {"origin", job.Origin}};
  if (job.Phase.Status == "failed") j["error"] = kDemoFailure;
  // Both conditions matter: a discovery still held once the job has moved on is not sent.
  if (job.Discovery && job.Phase.Status == "awaiting_confirmation") j["discovery"] = *job.Discovery;
  // The demo keeps no project on the site, so it names none and no outputs:
  // the package is the whole result.
  j["outputs"] = ojson::object();
  return j;
}

// Without a job the phase is "uploading", "can_start" is true and "job" is null; with one,
// "can_start" is false, even after a failure.
ojson RCStateJSON(const std::optional<JobView>& job) {
  return {{"phase", Phase(job)},
          {"price_label", "Included in your demo order"},
          {"tax_note", ""},
          {"checkout_ready", false},
          {"is_owner", true},
          {"can_purchase", false},
          {"can_start", !job.has_value()},
          {"languages", Choices({{"en", "English"}, {"fr", "Français"}, {"de", "Deutsch"}, {"es", "Español"}})},
          {"wizard", Wizard()},
          {"terms", {{"version", "demo-1"}, {"url", "https://www.torvan.com/terms/"}, {"label", "Torvan’s terms"}}},
          {"job", job ? JobJSON(*job) : ojson(nullptr)}};
}

// An order that is neither complete nor failed is "active", with or without a job.
ojson OrderJSON(const OrderView& order) {
  const bool complete = Finished(order.Job, "complete");
  const bool failed = Finished(order.Job, "failed");
  return {{"reference", kOrderReference},
          {"status", complete ? "complete" : failed ? "failed" : "active"},
          {"email_hint", kEmailHint},
          {"production_id", kProductionID},
          {"footage_limit_seconds", kFootageLimitSeconds},
          {"footage_used_seconds", order.FootageUsed},
          {"max_clips", kMaxClips},
          {"can_start", !order.Job.has_value()},
          {"phase", Phase(order.Job)},
          {"reported", order.Reported},
          {"retention_days", kRetentionDays},
          {"purge_after", nullptr},
          {"result_ready", complete},
          {"state", RCStateJSON(order.Job)}};
}

}  // namespace torvan::demo
