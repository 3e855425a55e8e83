/*
 * Works out what the window shows from plain values: the step and its texts, the table cells, the
 * footage meter and the taskbar mark. The functions keep nothing between calls and change none of
 * the caller's data, so they can be called in any order. FootageOf feeds MeterText, and
 * ProgressFigure feeds TaskbarFor. ViewFor takes the first rule that fits, so the order of its
 * branches decides which step wins.
 */
#include "app/view_rules.h"

#include <algorithm>
#include <cmath>

#include "core/base/paths.h"
#include "core/footage/notes.h"

namespace torvan::app {
namespace {

// Cuts off the fraction rather than rounding, so 99.9 shows as 99 and not as a finished 100.
std::string Int(double v) { return std::to_string(static_cast<long long>(std::trunc(v))); }

const std::string kCodeDetail =
    "Torvan turns your footage into a rough cut: timelines for Final Cut Pro, DaVinci Resolve and "
    "Premiere Pro, an AV script and a full transcript.";

// A duplicate needs no work of its own, so it counts as finished for progress.
bool Finished(const Stage& s) { return s == stage::kDone || s == stage::kDuplicate; }

// A request whose start the service refused; the user may try again.
bool StartRefused(const std::optional<Automation>& a) {
  return a && a->Status == autostatus::kFailed && a->Retryable;
}

// A request that failed before any job started and can't be tried again
// ("no rough cut generation available"): its reason is all the user has.
bool RefusedForGood(const std::optional<Automation>& a) {
  return a && a->Status == autostatus::kFailed && !a->Retryable && a->JobID == 0 && !a->Detail.empty();
}

// The request has started its job: it follows the job from here on.
bool JobStarted(const std::optional<Automation>& a) {
  return a && (a->Status == autostatus::kRunning || a->Status == autostatus::kBuilding ||
               a->Status == autostatus::kConfirm);
}

}  // namespace

// The service's figure, kept to 0–100: a reply may hold anything.
static double JobPercent(const RCJob& job) {
  // clamp can't put NaN in range, so non-finite figures are handled apart: plus infinity gives
  // 100, NaN and minus infinity give 0. The casts to whole numbers further on rely on this range.
  return std::isfinite(job.Progress) ? std::clamp(job.Progress, 0.0, 100.0) : (job.Progress > 0 ? 100.0 : 0.0);
}

// Ends a text with a full stop unless it already closes with a mark, so that another sentence can
// follow. Empty text stays empty.
std::string Sentence(const std::string& text) {
  if (text.empty() || text.ends_with('.') || text.ends_with('!') || text.ends_with('?') ||
      text.ends_with("\xE2\x80\xA6")) {
    return text;
  }
  return text + ".";
}

std::string StepDetailMaking(const RCJob& job) {
  const double progress = JobPercent(job);
  return job.StatusLabel + " \xC2\xB7 " + Int(progress) + "%. You can close the app; it carries on.";
}

// Goes from the outside in: signed in or not, order loaded or not, then the order's state. Each
// early return leaves the later fields at their defaults.
View ViewFor(const ViewState& s) {
  View v;
  v.CodePane = !s.SignedIn;
  v.WorkPane = s.SignedIn;
  v.ChangeButton = s.SignedIn;
  const bool reading = s.Window.Work == WorkPhase::ReadingFootage;
  v.ChangeEnabled = !reading;
  if (!s.SignedIn) {
    v.Which = Step::Code;
    v.Ref = "";
    v.StepText = "Enter your rough-cut code";
    v.Detail = kCodeDetail;
    return v;
  }
  // Being offline matters just while no order is loaded; an order already in hand keeps its normal
  // step.
  if (!s.Order && s.Window.Session == SessionPhase::Offline) {
    v.Which = Step::Offline;
    if (!s.StoredReference.empty()) v.Ref = "Order " + s.StoredReference;
    v.StepText = "Waiting for a connection to Torvan";
    v.Detail = kOfflineDetail;
    return v;
  }
  if (!s.Order) {
    v.Which = Step::Checking;
    v.StepText = "Checking your code\xE2\x80\xA6";
    return v;
  }
  const GuestOrder& o = *s.Order;
  v.Ref = "Order " + o.Reference;
  v.AddEnabled = s.CanAdd;
  v.MakeShown = s.CanAdd;
  v.MakeEnabled = !reading;
  // Null when the order has no state or no job. It points into the caller's order, so it is good
  // for this call alone.
  const RCJob* job = o.State && o.State->Job ? &*o.State->Job : nullptr;

  // A finished result outranks everything below, including a request or job that still looks
  // unfinished.
  if (o.Status == "complete" || o.ResultReady) {
    v.Which = Step::Ready;
    v.StepText = "Step 4 of 4 \xE2\x80\x94 Your rough cut is ready";
    // A missing or negative figure is shown as 1, so the text doesn't announce deletion after 0
    // days.
    const long long days = o.RetentionDays > 0 ? o.RetentionDays : 1;
    v.Detail = "Save it to this computer. Torvan deletes your footage and results " + std::to_string(days) +
               " days after delivery, so save them soon.";
    v.SaveShown = true;
    v.ClaimShown = true;
    v.OpenShown = s.SavedThisRun;
  } else if (o.Status == "failed" && !(s.Active && s.Active->Retryable)) {
    // A failed order whose request can be retried doesn't come here; it falls through, so the user
    // gets the retry step instead of the report.
    v.Which = Step::Failed;
    v.StepText = "Your rough cut couldn\xE2\x80\x99t be finished";
    v.Detail = o.Reported ? "Reported to Torvan. You'll get an email when you can try again, at no charge."
                          : "Send the report and Torvan will restore your rough cut at no charge.";
    v.ReportShown = !o.Reported;
  } else if (job && job->Status == jobstatus::kAwaitingConfirmation) {
    v.Which = Step::CheckNames;
    v.StepText = "Step 3 of 4 \xE2\x80\x94 Check the names";
    v.Detail = "Torvan has watched your footage. Check who's who and where things happen before it cuts.";
    // Making a new request is no use while the job waits for answers, so the names button takes
    // its place.
    v.MakeShown = false;
    v.NamesShown = job->Discovery.has_value();
    // Tells the window that the job waits for names though no request is active here to bring the
    // dialog up.
    v.NamesWithoutRequest = !s.Active;
  } else if (job && job->Status != jobstatus::kComplete && job->Status != jobstatus::kFailed) {
    v.Which = Step::Making;
    v.StepText = "Step 3 of 4 \xE2\x80\x94 Torvan is making your rough cut";
    v.Detail = StepDetailMaking(*job);
    // The bar runs from 0 to 1000: a progress of 42.37 gives 423, while the text beside it says
    // 42%.
    v.JobBar = static_cast<int>(std::trunc(JobPercent(*job) * 10));
  } else if (JobStarted(s.Active) ||
             (s.Active && !s.ClipsInProgress &&
              (s.Active->Status == autostatus::kWaitingUploads || s.Active->Status == autostatus::kStarting))) {
    // Every clip is in: what is left is the service's, so the step says so
    // at once rather than when the job has started. A job the request has
    // just started is not in the order read before it, until the next load.
    v.Which = Step::Making;
    v.StepText = "Step 3 of 4 \xE2\x80\x94 Torvan is making your rough cut";
    v.Detail = Sentence(s.Active->Detail) + " You can close the app; it carries on.";
    // A bar at 0 rather than none, so the taskbar too follows the job instead of the clips.
    v.JobBar = 0;
  } else if (StartRefused(s.Active)) {
    // Its detail says why and what to do; the make button tries again.
    v.Which = Step::StartFailed;
    v.StepText = "Step 2 of 4 \xE2\x80\x94 Your rough cut didn\xE2\x80\x99t start";
    v.Detail = Sentence(s.Active->Detail);
    v.MakeLabel = kRetryLabel;
  } else if (s.Active) {
    // What remains is a request still waiting on clips, which is why this text asks for the app to
    // stay open.
    v.Which = Step::Uploading;
    v.StepText = "Step 2 of 4 \xE2\x80\x94 Uploading your footage";
    v.Detail = Sentence(s.Active->Detail) + " Keep the app open until your clips are uploaded.";
  } else {
    v.Which = Step::Adding;
    v.StepText = "Step 1 of 4 \xE2\x80\x94 Add your footage";
    v.Detail = "Add camera cards, folders or files (up to " + FmtDur(o.FootageLimit) +
               "), then describe your film. Uploading starts straight away.";
    // The reason for the refusal goes in front of the usual advice, since no request is active to
    // show it.
    if (RefusedForGood(s.Latest)) v.Detail = Sentence(s.Latest->Detail) + " " + v.Detail;
  }
  return v;
}

const char* ColumnTitle(int column) {
  switch (column) {
    case 0: return "Clip";
    case 1: return "Card / folder";
    case 2: return "Length";
    case 3: return "Status";
  }
  return "";
}

int ColumnWidth(int column) {
  static constexpr int kWidths[kColumns] = {260, 160, 70, 380};
  // Any column outside the table gets width 0 rather than a read past the array.
  return column >= 0 && column < kColumns ? kWidths[column] : 0;
}

std::string CellText(const Item& item, int column) {
  switch (column) {
    case 0: return LastPathElement(item.Path);
    case 1: return item.CardLabel;
    case 2: return item.Info ? FmtDur(item.Info->Duration) : std::string();
    // A clip with an error shows both, the status first and the reason after a dash.
    case 3: return item.Error.empty() ? item.Status : item.Status + " \xE2\x80\x94 " + item.Error;
  }
  return {};
}

// Progress of the whole list from 0 to 1000: the finished clips plus the furthest one still under
// way. With four clips, two finished and the best other at 0.5, it is 2.5 / 4 * 1000 = 625.
int ProgressFigure(const std::vector<Item>& items) {
  if (items.empty()) return 0;
  int finished = 0;
  double best = 0;
  for (const Item& it : items) {
    if (Finished(it.Stage)) {
      // Failed clips add nothing but stay in the total, so a list with a failure doesn't reach
      // 1000.
      ++finished;
    } else if (it.Stage != stage::kFailed) {
      best = std::max(best, it.Progress);
    }
  }
  const double figure = (finished + best) / static_cast<double>(items.size()) * 1000;
  // Clamped because a clip's own progress figure isn't checked above.
  return static_cast<int>(std::clamp(std::trunc(figure), 0.0, 1000.0));
}

// The job's bar comes first; without one, the clips decide, with a failure ahead of a pause and a
// pause ahead of normal progress.
Taskbar TaskbarFor(const TaskbarState& s) {
  using platform::TaskbarMark;
  if (s.JobBar) return {TaskbarMark::Normal, std::clamp(*s.JobBar, 0, 1000)};
  bool failed = false, waiting = false;
  for (const Item& it : s.Rows) {
    if (it.Stage == stage::kFailed) {
      failed = true;
    } else if (!Finished(it.Stage)) {
      waiting = true;
    }
  }
  const int figure = ProgressFigure(s.Rows);
  // Tested before waiting, so the error mark stays after all the other clips have finished.
  if (failed) return {TaskbarMark::Error, figure};
  if (!waiting) return {};
  if (!s.Working || s.NetworkHeld) return {TaskbarMark::Paused, figure};
  return {TaskbarMark::Normal, figure};
}

std::vector<Item> OfProduction(std::vector<Item> items, int64_t productionID) {
  // The list was passed by value, so erasing here leaves the caller's items alone.
  std::erase_if(items, [&](const Item& it) { return it.ProductionID != productionID; });
  return items;
}

// Adds up the clips that count towards the order. Without an order there is nothing to count
// against, so the limit is 0 and the rest keeps its defaults.
Footage FootageOf(const std::vector<Item>& items, const std::optional<GuestOrder>& order) {
  Footage f;
  f.Limit = order ? order->FootageLimit : 0;
  if (!order) return f;
  f.Notes = NotesLine(OfProduction(items, order->ProductionID));
  for (const Item& it : items) {
    if (it.ProductionID != order->ProductionID) continue;
    // Clips that failed or are already there don't use up the allowance.
    if (it.Stage == stage::kFailed || it.Stage == stage::kDuplicate) continue;
    ++f.Clips;
    if (it.Info && it.Info->Duration > 0) {
      f.Seconds += it.Info->Duration;
    } else {
      // One clip without a usable length is enough to mark the total as incomplete. MeterText then
      // says it is measuring, and makeDedudCut skips its limit check.
      f.Measured = false;
    }
  }
  return f;
}

std::string MeterText(bool haveOrder, const Footage& footage) {
  // No order or no clips gives an empty text, so the meter disappears instead of showing zero.
  if (!haveOrder || footage.Clips == 0) return {};
  std::string text = "  " + std::to_string(footage.Clips) + " clip(s)";
  text += footage.Measured ? " \xC2\xB7 " + FmtDur(footage.Seconds) : " \xC2\xB7 measuring\xE2\x80\xA6";
  if (footage.Limit > 0) text += " of " + FmtDur(footage.Limit) + " allowed";
  return text;
}

bool CanAddFootage(const std::optional<GuestOrder>& order, bool signedIn,
                   const std::optional<Automation>& active) {
  if (!order || !signedIn) return false;
  if (order->Status != "active" && order->Status != "failed") return false;
  // A failed order takes footage even beside a request. An active order takes it while there is no
  // request, or when the start was refused and can be tried again.
  return !active || order->Status == "failed" || StartRefused(active);
}

// True while at least one clip of this order has not reached a terminal stage; clips of other
// orders don't count, and an empty list gives false.
bool HasClipsInProgress(const std::vector<Item>& items, int64_t productionID) {
  return std::any_of(items.begin(), items.end(),
                     [&](const Item& it) { return it.ProductionID == productionID && !IsTerminal(it.Stage); });
}

}  // namespace torvan::app
