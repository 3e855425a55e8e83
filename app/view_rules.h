// What the main window shows, as plain functions of the state: which step,
// which texts and which buttons; the clip table's cells; the progress bar's
// position; the footage meter; and the small questions the actions ask
// (may footage be added, is there work left). No widgets here, so the rules
// run as tables in tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/window_state.h"
#include "core/footage/summary.h"
#include "core/platform/platform.h"
#include "core/service/guest.h"
#include "core/store/automation.h"
#include "core/store/queue.h"

namespace torvan::app {

// The two fixed colours of the window, as RGB.
struct Rgb {
  int R, G, B;
};
inline constexpr Rgb kAccent{160, 120, 40};
inline constexpr Rgb kMuted{105, 105, 105};

// The production name every clip and request of a guest order is filed under.
inline constexpr const char* kProductionName = "Your film";

// The make button's labels: the first request, and one whose start was refused.
inline constexpr const char* kMakeLabel = "Next: describe your film \xE2\x86\x92";
inline constexpr const char* kRetryLabel = "Try again \xE2\x86\x92";

// While the service can't be reached: the step's detail, and the status
// line when no reply came at all (the transport's own words go to the log).
inline constexpr const char* kOfflineDetail =
    "Your clips are read and prepared on this computer meanwhile. Uploading carries on by itself once Torvan can be "
    "reached.";
inline constexpr const char* kOfflineStatus =
    "Can't reach Torvan right now. You seem to be offline; the app carries on by itself once the connection is back.";

// What decides the step.
struct ViewState {
  bool SignedIn = false;                  // the client holds tokens
  std::optional<GuestOrder> Order;        // the last order loaded
  std::optional<Automation> Active;       // the open request for the order's production
  bool CanAdd = false;                    // canAddFootage
  bool SavedThisRun = false;              // a result was saved during this run
  bool ClipsInProgress = true;            // some clip is still read, prepared or uploaded here
  // The last request for the order's production, whatever its status.
  std::optional<Automation> Latest{};
  // Where signing in stands and which long piece of work is under way. With
  // no order yet, SessionPhase::Offline shows the stored order's clips,
  // prepared meanwhile; WorkPhase::ReadingFootage holds back what would
  // change the order under the footage being read.
  WindowState Window{};
  // The order reference the stored session names; empty when unknown.
  std::string StoredReference{};
};

// Which of the step rules was chosen.
enum class Step { Code, Checking, Offline, Ready, Failed, CheckNames, Making, StartFailed, Uploading, Adding };

struct View {
  Step Which = Step::Code;
  bool CodePane = true;
  bool WorkPane = false;
  bool ChangeButton = false;
  // "Use another code" is pressable: not while footage is being read, which
  // adds the clips to the order it started under.
  bool ChangeEnabled = true;
  // The order line; none keeps what it shows.
  std::optional<std::string> Ref;
  std::string StepText;
  std::string Detail;
  // Footage may be added (false until an order is known).
  bool AddEnabled = false;
  bool MakeShown = false;
  // Pressable: not while footage is being read, so the brief sees every clip.
  bool MakeEnabled = true;
  std::string MakeLabel = kMakeLabel;
  bool SaveShown = false;
  bool OpenShown = false;
  bool ClaimShown = false;
  bool ReportShown = false;
  // "Check the names…": the job waits for the names and carries what the
  // service found.
  bool NamesShown = false;
  // The job waits for the names and there is no local request for it: the
  // names dialog may be opened from the order itself.
  bool NamesWithoutRequest = false;
  // While the rough cut is being made the progress bar shows the job's
  // progress (0 to 1000) instead of the clips'.
  std::optional<int> JobBar;
};

View ViewFor(const ViewState& s);

// The clip table's column titles and widths, and a cell's text.
inline constexpr int kColumns = 4;
const char* ColumnTitle(int column);
int ColumnWidth(int column);
std::string CellText(const Item& item, int column);

// The progress bar's position from 0 to 1000.
int ProgressFigure(const std::vector<Item>& items);

// What the taskbar button shows: while the rough cut is made, the job's
// progress; otherwise the clips' (as the progress bar): an error when a clip
// failed and waits for the user, paused while clips wait and nothing works
// on them (the processor is stopped, or the service can't be reached), normal
// while they are worked on, and nothing once all are in Torvan.
struct TaskbarState {
  const std::vector<Item>& Rows;  // the order's clips
  bool Working = false;           // the processor runs
  bool NetworkHeld = false;       // the service can't be reached: uploads wait
  std::optional<int> JobBar{};    // the view's job progress, while the rough cut is made
};
struct Taskbar {
  platform::TaskbarMark Mark = platform::TaskbarMark::None;
  int Figure = 0;  // 0 to 1000
  bool operator==(const Taskbar&) const = default;
};
Taskbar TaskbarFor(const TaskbarState& s);

// The items of one production, in queue order: the window counts and shows
// only the current order's clips.
std::vector<Item> OfProduction(std::vector<Item> items, int64_t productionID);

// The footage summary of the order's clips against its limit; nothing
// without an order.
Footage FootageOf(const std::vector<Item>& items, const std::optional<GuestOrder>& order);
// The meter's text; empty with no order or no clips.
std::string MeterText(bool haveOrder, const Footage& footage);

// Footage may be added: an order is loaded, tokens are held, the order is
// "active" or "failed", and no request has started unless it failed (the
// order, or the request's start, which may be tried again).
bool CanAddFootage(const std::optional<GuestOrder>& order, bool signedIn,
                   const std::optional<Automation>& active);
// Some clip of the production still has work to do: it is read, prepared
// or uploaded.
bool HasClipsInProgress(const std::vector<Item>& items, int64_t productionID);

// `text` as a sentence: a full stop added unless it ends with one (or "!",
// "?" or "…").
std::string Sentence(const std::string& text);

// "%d"-style formatting of the window's texts, kept in one place.
std::string StepDetailMaking(const RCJob& job);

}  // namespace torvan::app
