/*
 * Carries rough-cut requests from waiting for uploads, through the start and the confirmation, to
 * a result. Tick copies the requests out of the queue, asks the service for the production's state
 * and decides from that copy; what it decides is recorded through set, which edits the live queue
 * entry. Status and job number live in the queue, so a later cycle goes on where the last one
 * ended. mu_ is not held during service calls or callbacks.
 */
#include "core/roughcut/automator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/cancel.h"
#include "core/base/log.h"
#include "core/roughcut/dedud_cut.h"
#include "core/base/json_strict.h"

namespace torvan {
namespace {

using nlohmann::json;
namespace st = autostatus;

constexpr std::string_view kDedudCutPath = "/api/prod_dedud_cut.php";

// A percentage as a whole number, the fraction dropped (42.9 gives 42).
long long WholePercent(double p) {
  // A NaN would pass through the clamp, and casting it to an integer is undefined. The clamp keeps
  // every finite value within the range of long long.
  if (!std::isfinite(p)) return 0;
  constexpr double kMax = 1e15;
  return static_cast<long long>(std::trunc(std::clamp(p, -kMax, kMax)));
}

// A failed request counts as closed, so cycles pass it over until Retry moves it back to waiting.
bool Closed(const std::string& status) {
  return status == st::kDone || status == st::kFailed || status == st::kCancelled;
}

// The cycle was asked to stop: nothing more is recorded.
bool Stopped(const std::stop_token& cancel, const Error& err) {
  return cancel.stop_requested() || Is(err, ErrCancelled());
}

// How a change of an automation shows in the log: its status and job as they
// move, and what it tells the user; empty when nothing of that changed.
std::string TransitionText(const Automation& was, const Automation& now) {
  if (was.Status == now.Status && was.JobID == now.JobID && was.Detail == now.Detail) return {};
  std::string text = "rough cut " + now.ID + ": ";
  // With an unchanged status the text names it once; otherwise both stand around an arrow. A new
  // job 12 adds ", job 12".
  text += was.Status == now.Status ? now.Status : was.Status + " \xE2\x86\x92 " + now.Status;
  if (now.JobID != was.JobID) text += ", job " + std::to_string(now.JobID);
  if (was.Detail != now.Detail) text += ", \"" + now.Detail + "\"";
  return text;
}

}  // namespace

std::string NewAutomationID() { return randomURLSafe(9); }

Automator::Automator(std::shared_ptr<Queue> q, std::shared_ptr<torvan::Client> client)
    : Q(std::move(q)), Client(std::move(client)) {}

// `change` runs on the live entry, which may have moved on since the caller took its copy, so a
// change that depends on the old status must check it again inside. OnChange fires even when
// `change` altered nothing or no request has the id.
void Automator::set(const std::string& id, const std::function<void(Automation&)>& change) {
  std::string moves;
  Q->Update([&] {
    for (auto& a : Q->Autos) {
      if (a.ID != id) continue;
      const Automation was = a;
      change(a);
      moves += TransitionText(was, a);
    }
  });
  if (!moves.empty()) log::Info(moves);
  (void)Q->Save();  // a failed save leaves the queue right in memory; the next one writes it all
  if (OnChange) OnChange();
}

void Automator::ConfirmDone(int64_t jobID) {
  std::lock_guard lock(mu_);
  // The set does not exist before the first cycle; erasing a job that is not in it does nothing.
  if (asking_) asking_->erase(jobID);
}

void Automator::Retry(const std::string& id, const std::optional<Brief>& brief) {
  set(id, [&](Automation& a) {
    // Checked inside the change, so a second Retry finds the request already waiting and leaves it
    // alone. In this code a refused start sets Retryable; a job that fails on the service does
    // not.
    if (a.Status != st::kFailed || !a.Retryable) return;
    if (brief) a.Brief = *brief;
    a.Status = st::kWaitingUploads;
    a.Detail = "Trying again";
    a.Retryable = false;
  });
}

std::string Automator::safeSiteURL(const json& value) const {
  if (!value.is_string() || !Client) return {};
  const std::string& url = value.get_ref<const std::string&>();
  // The slash ends the host name: without it, a longer host that merely begins with the text of
  // Site would match too.
  const std::string prefix = Client->Site + "/";
  if (url.size() > Client->Site.size() && url.starts_with(prefix)) return url;
  return {};
}

// Failed and duplicate clips count nowhere, so they do not hold up a start. With one clip
// uploading, one failed and one done, Waiting is 1, Versions holds at most the done clip's id, and
// the service is not asked.
Automator::Uploads Automator::uploadsFor(std::stop_token cancel, int64_t productionID) {
  Uploads out;
  std::vector<std::string> done;
  for (const Item& it : Q->Snapshot()) {
    if (it.ProductionID != productionID) continue;
    if (it.Stage == stage::kDone) {
      done.push_back(it.ID);
      if (it.Reservation && it.Reservation->VersionID > 0) out.Versions.push_back(it.Reservation->VersionID);
    } else if (it.Stage != stage::kFailed && it.Stage != stage::kDuplicate) {
      ++out.Waiting;
    }
  }
  if (out.Waiting > 0 || done.empty()) return out;

  const json body = {{"prod_id", productionID}, {"source_ids", done}};
  std::set<std::string> ready;
  Error err = Client->Call(cancel, "POST", Client->route(kDedudCutPath),
                           {{"action", {"source_lookup"}}, {"prod_id", {std::to_string(productionID)}}}, &body,
                           ReplyTarget::Text([&](std::string_view text) {
                             auto got = SourceLookupReady(text);
                             if (!got) return got.Err();
                             ready = std::move(*got);
                             return Error();
                           }));
  // Processing above zero makes Tick hold back the start and ask again on a later cycle.
  if (err) {
    out.Processing = 1;  // a failed look-up counts as one clip still in the works
    return out;
  }
  for (const auto& id : done) {
    // With three done clips of which the service lists one as ready, Processing becomes 2.
    if (!ready.count(id)) ++out.Processing;
  }
  return out;
}

void Automator::Tick(std::stop_token cancel) {
  if (!Client || !Client->Tokens()) return;
  {
    std::lock_guard lock(mu_);
    if (busy_) return;
    busy_ = true;
    if (!asking_) asking_.emplace();
  }
  // Clears busy_ on every way out of the cycle. It is built only after this cycle has claimed the
  // flag, so a call turned away above does not clear the running cycle's claim.
  struct Idle {
    Automator* self;
    ~Idle() {
      std::lock_guard lock(self->mu_);
      self->busy_ = false;
    }
  } idle{this};

  // Changes made through set during the loop show neither in this copy nor in `a`. The production
  // is also read once, so a switch takes effect with the next cycle.
  const std::vector<Automation> all = Q->Automations();
  const int64_t production = production_.load();
  for (Automation a : all) {
    if (cancel.stop_requested()) return;
    if (Closed(a.Status)) continue;
    // Only the signed-in order's, once it is known: its token asks about
    // nothing else.
    if (production == 0 || a.ProductionID != production) continue;

    auto state = DedudCutState(cancel, *Client, a.ProductionID);
    if (!state) {
      // Being signed out or stopped ends the whole cycle with nothing recorded. Other errors
      // change only Detail; the status stays, so the next cycle tries again.
      if (Is(state.Err(), ErrSignedOut()) || Stopped(cancel, state.Err())) return;
      const std::string text = state.Err().Message();
      set(a.ID, [&](Automation& x) { x.Detail = "Can't reach Torvan right now: " + text; });
      continue;
    }

    // A start cut off mid-call (the program closed or was ended) leaves
    // "starting" without a job. The production's job is taken up when the
    // service has one that no other request follows; otherwise the request
    // goes back to waiting and starts again below.
    if (a.Status == st::kStarting && a.JobID == 0) {
      // Closed requests are searched as well, so the old job of a finished request is not taken up
      // by a new one.
      const bool held = state->Job && std::any_of(all.begin(), all.end(), [&](const Automation& other) {
                          return other.ID != a.ID && other.JobID == state->Job->ID;
                        });
      const bool adopt = state->Job && !held;
      const int64_t job = adopt ? state->Job->ID : 0;
      set(a.ID, [&](Automation& x) {
        if (x.Status != st::kStarting || x.JobID != 0) return;
        if (adopt) {
          x.JobID = job;
          x.Retryable = false;
        } else {
          x.Status = st::kWaitingUploads;
        }
      });
      // The local copy follows the queue entry so that this same pass goes on correctly: an
      // adopted job is followed below, a request put back to waiting enters the upload check.
      if (adopt) {
        a.JobID = job;
      } else {
        a.Status = st::kWaitingUploads;
      }
    }

    if (a.Status == st::kAwaitingPayment) {
      if (state->CanStart) {
        set(a.ID, [](Automation& x) {
          x.Status = st::kWaitingUploads;
          x.Detail = "Paid \xE2\x80\x94 waiting for the footage to finish uploading";
          x.PaidAt = Timestamp::Now();
        });
      }
      continue;
    }

    if (a.Status == st::kWaitingUploads) {
      Uploads up = uploadsFor(cancel, a.ProductionID);
      // A cancelled look-up can come back as one clip in processing; leaving here keeps that from
      // being recorded.
      if (cancel.stop_requested()) return;
      if (up.Waiting > 0) {
        set(a.ID, [&](Automation& x) {
          x.Detail = "Waiting for " + std::to_string(up.Waiting) + " clip(s) to finish uploading";
        });
      } else if (up.Processing > 0) {
        set(a.ID, [&](Automation& x) {
          x.Detail = "Torvan is processing " + std::to_string(up.Processing) + " clip(s)";
        });
      } else if (state->CanStart) {
        set(a.ID, [](Automation& x) {
          // Recorded before the call goes out: if the program ends during it, the next run finds
          // this status without a job and settles it in the branch above.
          x.Status = st::kStarting;
          x.Detail = "Starting the automatic rough cut";
        });
        std::optional<std::vector<int64_t>> versions;
        if (!a.Brief.AllFootage) versions = up.Versions;
        auto job = DedudCutStart(cancel, *Client, a.ProductionID, versions, a.Brief);
        if (!job) {
          if (Is(job.Err(), ErrSignedOut())) {
            set(a.ID, [](Automation& x) {
              // No job was started, so the request returns to waiting and starts by itself once
              // tokens are there again.
              x.Status = st::kWaitingUploads;
              x.Detail = "Sign in again to continue";
            });
            return;
          }
          // Cut off mid-call (the app is closing): whether the service took
          // the start is unknown, so it is not recorded as refused.
          if (Stopped(cancel, job.Err())) return;
          const std::string text = job.Err().Message();
          set(a.ID, [&](Automation& x) {
            x.Status = st::kFailed;
            x.Retryable = true;
            x.Detail = text + " Your paid generation has not been used \xE2\x80\x94 change the brief and try again.";
          });
        } else {
          set(a.ID, [&](Automation& x) {
            x.Status = st::kRunning;
            // The number is what later cycles compare with the service's current job; a request
            // whose number differs is left untouched.
            x.JobID = job->ID;
            x.Detail = job->StatusLabel;
            x.Retryable = false;
          });
        }
      } else {
        set(a.ID, [](Automation& x) {
          x.Status = st::kFailed;
          x.Detail = "This production has no rough cut generation available.";
        });
      }
      continue;
    }

    if (a.Status != st::kStarting && a.Status != st::kRunning && a.Status != st::kBuilding &&
        a.Status != st::kConfirm) {
      continue;
    }

    // Following the job.
    if (!state->Job || state->Job->ID != a.JobID) continue;
    const RCJob& job = *state->Job;
    if (job.Status == jobstatus::kComplete) {
      // Built from Site and two numbers, so it needs no check by safeSiteURL, unlike the output
      // addresses, which arrive as text. Production 7 with project 3 ends in "?id=7&project=3".
      const std::string project =
          job.ResultProjectID ? Client->Site + "/productions/cut_room.php?id=" + std::to_string(a.ProductionID) +
                                    "&project=" + std::to_string(*job.ResultProjectID)
                              : std::string();
      // A missing output or one outside the site gives an empty address; the request is still
      // marked done.
      auto output = [&](const char* key) {
        auto it = job.Outputs.find(key);
        return it == job.Outputs.end() ? std::string() : safeSiteURL(it->second);
      };
      const std::string script = output("script_url");
      const std::string transcript = output("transcript_url");
      set(a.ID, [&](Automation& x) {
        x.Status = st::kDone;
        x.Detail = "Dedud cut, script and transcript ready";
        x.ProjectURL = project;
        x.ScriptURL = script;
        x.TranscriptURL = transcript;
      });
      if (OnDone) {
        // Read again from the queue, because `a` lacks the status and addresses just recorded.
        for (const Automation& x : Q->Automations()) {
          if (x.ID == a.ID) OnDone(x);
        }
      }
    } else if (job.Status == jobstatus::kAwaitingConfirmation) {
      set(a.ID, [](Automation& x) {
        x.Status = st::kConfirm;
        x.Detail = "Torvan needs you to confirm names and places";
      });
      // A job is only marked as asked once the window has been asked: a
      // first reply without the discovery must not keep the question from
      // being put when the discovery arrives.
      const bool canAsk = OnConfirm && job.Discovery;
      bool ask = false;
      if (canAsk) {
        std::lock_guard lock(mu_);
        // insert reports true only for a job not yet in the set, so job 12 seen on three cycles is
        // asked about once until ConfirmDone(12). The lock ends before OnConfirm runs, which may
        // therefore call ConfirmDone itself.
        ask = asking_->insert(job.ID).second;
      }
      if (ask) {
        Automation shown = a;
        shown.Status = st::kConfirm;
        OnConfirm(shown, *job.Discovery);
      }
    } else if (job.Status == jobstatus::kFailed) {
      const std::string detail =
          job.Error && !job.Error->empty()
              ? *job.Error + " Open the Rar Ivev to send the report to support."
              : "The rough cut could not be finished. Open the Rar Ivev to send the report to support.";
      set(a.ID, [&](Automation& x) {
        x.Status = st::kFailed;
        x.Detail = detail;
      });
    } else {
      // Any job status not handled above counts as running. A label "Cutting" at 42.9 shows as
      // "Cutting · 42%".
      const bool building = job.Status == jobstatus::kAssembling || job.Status == jobstatus::kWriting;
      const std::string detail = job.StatusLabel + " \xC2\xB7 " + std::to_string(WholePercent(job.Progress)) + "%";
      set(a.ID, [&](Automation& x) {
        x.Status = building ? st::kBuilding : st::kRunning;
        x.Detail = detail;
      });
    }
  }
}

}  // namespace torvan
