// The window's rules as plain functions: which step with which texts and
// buttons, the clip table's cells, the progress bar, the footage meter, and
// when footage may be added.
#include <gtest/gtest.h>

#include <cmath>

#include "app/view_rules.h"

namespace torvan::app {
namespace {

// FootageLimit is in seconds: 3600 here is the "1h 00m" of the expected texts. ProductionID 42 has
// to agree with the one Clip puts on its items, or FootageOf and HasClipsInProgress would leave
// those clips out. Reported and ResultReady stay at their defaults, and the tests set them on
// named copies.
GuestOrder Order(const std::string& status) {
  GuestOrder o;
  o.Reference = "ORD-7Q";
  o.Status = status;
  o.ProductionID = 42;
  o.FootageLimit = 3600;
  o.RetentionDays = 30;
  return o;
}

// The order comes in by value, so the caller's copy keeps its own state. State is replaced whole:
// whatever it held before is lost. Discovery stays unset, so a view built from this job doesn't
// show the names button until a test adds one.
GuestOrder WithJob(GuestOrder o, const std::string& status, double progress = 0) {
  RCJob job;
  job.ID = 9;
  job.Status = status;
  job.StatusLabel = "Cutting";
  job.Progress = progress;
  // State has to hold a value before Job can be reached through the arrow in the next line.
  o.State = RCState{};
  o.State->Job = job;
  return o;
}

// A retryable request is a failed one, otherwise it waits for the uploads. Detail is the same for
// both and has no full stop at its end, so the expected texts show the one that gets added: the
// retryable row under a failed order reads "Waiting for your clips to finish uploading."
Automation Request(bool retryable = false) {
  Automation a;
  a.ID = "req";
  a.ProductionID = 42;
  a.Status = retryable ? "failed" : "waiting_uploads";
  a.Detail = "Waiting for your clips to finish uploading";
  a.Retryable = retryable;
  return a;
}

// Rows are filled by position, and so is the ViewState inside them: signed in, order, active
// request, CanAdd, result saved, clips still uploading, last request. A new field in the middle of
// either type would shift the values of the rows below. Where the sixth value is left out, clips
// count as still uploading, which the "uploading" row relies on.
struct ViewCase {
  std::string name;
  ViewState state;
  Step which;
  std::string step;
  std::string detail;
  // save, open, claim, report shown
  bool save, open, claim, report;
  // The default lets rows leave this out; the one row that expects true is a job waiting for names
  // with no request here.
  bool namesWithoutRequest = false;
};

// Rows with two causes at once settle which rule wins: a finished result over a failed job, a
// retryable request over a failed order, a failed order over names to check, and a running job
// over the request. Reordering the checks in ViewFor shows up in these rows first.
TEST(ViewFor, OneCasePerRule) {
  GuestOrder reported = Order("failed");
  reported.Reported = true;
  // Zero days of retention must not read as "0 days after delivery"; the row with this order
  // expects the text with 1.
  GuestOrder keepNone = Order("complete");
  keepNone.RetentionDays = 0;
  // The status is still "active", so here the flag alone has to bring the ready step, even with a
  // request present.
  GuestOrder readyActive = Order("active");
  readyActive.ResultReady = true;

  // The bytes are written out in UTF-8. A hex escape swallows each hex digit that follows it, so
  // what comes straight after must not be 0–9 or a–f; the space and the "t" in these texts end it
  // properly.
  const std::string ready = "Step 4 of 4 \xE2\x80\x94 Your rough cut is ready";
  const std::string failed = "Your rough cut couldn\xE2\x80\x99t be finished";
  const std::string names = "Step 3 of 4 \xE2\x80\x94 Check the names";
  const std::string making = "Step 3 of 4 \xE2\x80\x94 Torvan is making your rough cut";
  const std::string uploading = "Step 2 of 4 \xE2\x80\x94 Uploading your footage";
  const std::string startFailed = "Step 2 of 4 \xE2\x80\x94 Your rough cut didn\xE2\x80\x99t start";
  // The order used with this request is active, so the failed start comes from the request itself.
  // The service's text is expected back unchanged, with nothing added after its own full stop.
  Automation refused = Request(true);
  refused.Detail = "Torvan is busy. Your paid generation has not been used \xE2\x80\x94 change the brief and try again.";
  Automation ending = Request();
  ending.Detail = "Torvan is processing 2 clip(s).";
  // It goes in as the last request while the active one is empty. Its reason is then put in front
  // of the usual text of the adding step.
  Automation noGeneration = Request();
  noGeneration.Status = "failed";
  noGeneration.Detail = "This production has no rough cut generation available.";
  // Unlike the request it is copied from, this one has a job behind it. The adding step must then
  // show its plain text, without this detail.
  Automation jobFailed = noGeneration;
  jobFailed.JobID = 9;
  jobFailed.Detail = "The rough cut could not be finished. Open the Rar Ivev to send the report to support.";
  const std::string adding = "Step 1 of 4 \xE2\x80\x94 Add your footage";
  const std::string keep30 =
      "Save it to this computer. Torvan deletes your footage and results 30 days after delivery, so save them soon.";
  const std::string keep1 =
      "Save it to this computer. Torvan deletes your footage and results 1 days after delivery, so save them soon.";
  const std::string sendReport = "Send the report and Torvan will restore your rough cut at no charge.";
  const std::string wasReported = "Reported to Torvan. You'll get an email when you can try again, at no charge.";
  const std::string namesDetail =
      "Torvan has watched your footage. Check who's who and where things happen before it cuts.";

  // Percentages are cut, not rounded: 42.9 gives 42% and 99.99 gives 99%, so a job short of its
  // end can't read 100%.
  const std::vector<ViewCase> cases = {
      {"ready", {true, Order("complete"), std::nullopt, false, false}, Step::Ready, ready, keep30, true, false, true, false},
      {"ready and saved", {true, Order("complete"), std::nullopt, false, true}, Step::Ready, ready, keep30, true, true, true, false},
      {"ready by flag", {true, readyActive, Request(), false, false}, Step::Ready, ready, keep30, true, false, true, false},
      {"retention 0 gives 1", {true, keepNone, std::nullopt, false, false}, Step::Ready, ready, keep1, true, false, true, false},
      {"ready wins over failed job", {true, WithJob(Order("complete"), "failed"), std::nullopt, false, false}, Step::Ready, ready, keep30, true, false, true, false},
      {"failed", {true, Order("failed"), std::nullopt, true, false}, Step::Failed, failed, sendReport, false, false, false, true},
      {"failed with a request that can't be retried", {true, Order("failed"), Request(false), true, false}, Step::Failed, failed, sendReport, false, false, false, true},
      {"failed and reported: no report button", {true, reported, std::nullopt, true, false}, Step::Failed, failed, wasReported, false, false, false, false},
      {"failed but retryable follows the request", {true, Order("failed"), Request(true), true, false}, Step::StartFailed, startFailed,
       "Waiting for your clips to finish uploading.", false, false, false, false},
      {"a refused start can be tried again", {true, Order("active"), refused, true, false}, Step::StartFailed, startFailed,
       refused.Detail, false, false, false, false},
      {"a detail ending its sentence gets no second full stop", {true, Order("active"), ending, false, false}, Step::Uploading, uploading,
       "Torvan is processing 2 clip(s). Keep the app open until your clips are uploaded.", false, false, false, false},
      {"no generation: the reason stays in the detail", {true, Order("active"), std::nullopt, true, false, true, noGeneration}, Step::Adding, adding,
       "This production has no rough cut generation available. Add camera cards, folders or files (up to 1h 00m), then "
       "describe your film. Uploading starts straight away.", false, false, false, false},
      {"a failed job's request is not the adding step's business", {true, Order("active"), std::nullopt, true, false, true, jobFailed}, Step::Adding, adding,
       "Add camera cards, folders or files (up to 1h 00m), then describe your film. Uploading starts straight away.", false, false, false, false},
      {"failure wins over names", {true, WithJob(Order("failed"), "awaiting_confirmation"), std::nullopt, true, false}, Step::Failed, failed, sendReport, false, false, false, true},
      {"check the names", {true, WithJob(Order("active"), "awaiting_confirmation"), Request(), false, false}, Step::CheckNames, names, namesDetail, false, false, false, false, false},
      {"check the names without a request", {true, WithJob(Order("active"), "awaiting_confirmation"), std::nullopt, true, false}, Step::CheckNames, names, namesDetail, false, false, false, false, true},
      {"making 42.9 shows 42", {true, WithJob(Order("active"), "running", 42.9), Request(), false, false}, Step::Making, making,
       "Cutting \xC2\xB7 42%. You can close the app; it carries on.", false, false, false, false},
      {"a job wins over the request", {true, WithJob(Order("active"), "writing", 99.99), Request(), false, false}, Step::Making, making,
       "Cutting \xC2\xB7 99%. You can close the app; it carries on.", false, false, false, false},
      {"uploading", {true, Order("active"), Request(), false, false}, Step::Uploading, uploading,
       "Waiting for your clips to finish uploading. Keep the app open until your clips are uploaded.", false, false, false, false},
      {"a finished job and no request is the adding step", {true, WithJob(Order("active"), "failed"), std::nullopt, true, false}, Step::Adding, adding,
       "Add camera cards, folders or files (up to 1h 00m), then describe your film. Uploading starts straight away.", false, false, false, false},
      {"adding", {true, Order("active"), std::nullopt, true, false}, Step::Adding, adding,
       "Add camera cards, folders or files (up to 1h 00m), then describe your film. Uploading starts straight away.", false, false, false, false},
  };
  for (const ViewCase& c : cases) {
    // The trace puts the row's name into each failure below. The checks are EXPECT, so one wrong
    // field doesn't hide the others or the rows after it.
    SCOPED_TRACE(c.name);
    View v = ViewFor(c.state);
    EXPECT_EQ(v.Which, c.which);
    EXPECT_EQ(v.StepText, c.step);
    EXPECT_EQ(v.Detail, c.detail);
    EXPECT_EQ(v.SaveShown, c.save);
    EXPECT_EQ(v.OpenShown, c.open);
    EXPECT_EQ(v.ClaimShown, c.claim);
    EXPECT_EQ(v.ReportShown, c.report);
    EXPECT_EQ(v.NamesWithoutRequest, c.namesWithoutRequest);
    // These hold for the whole table because its rows are all signed in and have an order; the
    // signed-out and checking states have their own test.
    EXPECT_FALSE(v.CodePane);
    EXPECT_TRUE(v.WorkPane);
    EXPECT_TRUE(v.ChangeButton);
    EXPECT_EQ(v.Ref, "Order ORD-7Q");
    // The button follows CanAdd as the state brings it, whatever the step; the rule behind that
    // value is tested with CanAddFootage.
    EXPECT_EQ(v.AddEnabled, c.state.CanAdd);
    // The exception matters in the row without a request: CanAdd is true there, yet a job waiting
    // for names must not offer to make another rough cut.
    EXPECT_EQ(v.MakeShown, c.state.CanAdd && c.which != Step::CheckNames);
    EXPECT_EQ(v.MakeLabel, c.which == Step::StartFailed ? "Try again \xE2\x86\x92" : "Next: describe your film \xE2\x86\x92");
    // No row sets a work phase, so the button counts as enabled even where it isn't shown.
    EXPECT_TRUE(v.MakeEnabled);
    EXPECT_FALSE(v.NamesShown);  // none of these jobs carries what the service found
  }
}

// With every clip in, a request that waits for the uploads is already the
// making step; while a job runs, the bar follows the job.
TEST(ViewFor, MakingStepAndItsBar) {
  const std::string making = "Step 3 of 4 \xE2\x80\x94 Torvan is making your rough cut";
  const std::string uploading = "Step 2 of 4 \xE2\x80\x94 Uploading your footage";
  // This one is past waiting for uploads but has no JobID yet, so it is the clips being in that
  // makes it the making step.
  Automation starting = Request();
  starting.Status = "starting";
  starting.Detail = "Starting the automatic rough cut";
  // The cycle has started the job; the order read before it holds none yet.
  Automation started = Request();
  // With a JobID the making step holds even while a clip still counts as uploading; the first row,
  // without one, stays at uploading. The bar is 0 because the order has no job yet to take
  // progress from.
  started.Status = "running";
  started.JobID = 9;
  started.Detail = "Queued";
  // A request that asks for names isn't enough for the names step, which follows the job in the
  // order. Until that job has been read, the making step stays.
  Automation confirming = started;
  confirming.Status = "confirm";
  confirming.Detail = "Torvan needs you to confirm names and places";
  const struct {
    std::string name;
    ViewState state;
    Step which;
    std::string step;
    std::string detail;
    // In thousandths, with no value for no bar at all. A job at 42.9 gives 429, a tenth finer than
    // the 42% in the text, and one at 250 stops at 1000.
    std::optional<int> bar;
  } cases[] = {
      {"clips still uploading", {true, Order("active"), Request(), false, false, true}, Step::Uploading, uploading,
       "Waiting for your clips to finish uploading. Keep the app open until your clips are uploaded.", std::nullopt},
      {"every clip in", {true, Order("active"), Request(), false, false, false}, Step::Making, making,
       "Waiting for your clips to finish uploading. You can close the app; it carries on.", 0},
      {"starting, every clip in", {true, Order("active"), starting, false, false, false}, Step::Making, making,
       "Starting the automatic rough cut. You can close the app; it carries on.", 0},
      {"job just started, not yet in the order", {true, Order("active"), started, false, false, false}, Step::Making,
       making, "Queued. You can close the app; it carries on.", 0},
      {"job just started, a clip still counted", {true, Order("active"), started, false, false, true}, Step::Making,
       making, "Queued. You can close the app; it carries on.", 0},
      {"job waits for the names, not yet in the order", {true, Order("active"), confirming, false, false, false},
       Step::Making, making,
       "Torvan needs you to confirm names and places. You can close the app; it carries on.", 0},
      {"failed request, every clip in", {true, Order("failed"), Request(true), true, false, false}, Step::StartFailed,
       "Step 2 of 4 \xE2\x80\x94 Your rough cut didn\xE2\x80\x99t start", "Waiting for your clips to finish uploading.",
       std::nullopt},
      {"job at 42.9", {true, WithJob(Order("active"), "running", 42.9), Request(), false, false, false}, Step::Making,
       making, "Cutting \xC2\xB7 42%. You can close the app; it carries on.", 429},
      {"job past 100", {true, WithJob(Order("active"), "writing", 250), Request(), false, false, true}, Step::Making,
       making, "Cutting \xC2\xB7 100%. You can close the app; it carries on.", 1000},
      {"adding", {true, Order("active"), std::nullopt, true, false, false}, Step::Adding,
       "Step 1 of 4 \xE2\x80\x94 Add your footage",
       "Add camera cards, folders or files (up to 1h 00m), then describe your film. Uploading starts straight away.",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const View v = ViewFor(c.state);
    EXPECT_EQ(v.Which, c.which);
    EXPECT_EQ(v.StepText, c.step);
    EXPECT_EQ(v.Detail, c.detail);
    // The optionals are compared whole, so a bar standing at 0 and no bar count as different.
    EXPECT_EQ(v.JobBar, c.bar);
  }
}

// "Check the names…" whenever the job carries what the service found, with or
// without a request here; the make button and "Use another code" wait while
// footage is read.
TEST(ViewFor, NamesButtonAndMakeWhileReading) {
  GuestOrder names = WithJob(Order("active"), "awaiting_confirmation");
  // Waiting for confirmation gives the names step, but without a Discovery there is nothing to
  // open, so the button stays hidden.
  EXPECT_FALSE(ViewFor({true, names, Request(), false, false}).NamesShown);
  // An empty Discovery is enough: the button depends on its presence, not on what is in it.
  names.State->Job->Discovery = Discovery{};
  for (const auto& active : {std::optional<Automation>(Request()), std::optional<Automation>()}) {
    View v = ViewFor({true, names, active, false, false});
    EXPECT_EQ(v.Which, Step::CheckNames);
    EXPECT_TRUE(v.NamesShown);
    EXPECT_FALSE(v.MakeShown);
  }
  // Both buttons are checked as enabled first. After that the work phase is the one thing changed,
  // so the difference below can come from nothing else.
  ViewState reading{true, Order("active"), std::nullopt, true, false};
  EXPECT_TRUE(ViewFor(reading).MakeEnabled);
  EXPECT_TRUE(ViewFor(reading).ChangeEnabled);
  reading.Window.Work = WorkPhase::ReadingFootage;
  View v = ViewFor(reading);
  // While footage is read the buttons stay in view and are disabled, so shown and enabled have to
  // be kept as separate answers.
  EXPECT_TRUE(v.MakeShown);
  EXPECT_FALSE(v.MakeEnabled);
  EXPECT_TRUE(v.ChangeButton);
  EXPECT_FALSE(v.ChangeEnabled);
}

// The ellipsis is one character of three bytes, so comparing the last byte with ".", "?" and "!"
// would miss it. An empty text stays empty; a full stop added there would show as a lone dot.
TEST(Sentence, OneFullStop) {
  EXPECT_EQ(Sentence("Waiting"), "Waiting.");
  for (const char* whole : {"Done.", "Really?", "Now!", "Trying\xE2\x80\xA6", ""}) EXPECT_EQ(Sentence(whole), whole);
}

TEST(ViewFor, SignedOutAndChecking) {
  // An order and CanAdd are passed on purpose: being signed out has to win over both.
  View out = ViewFor({false, Order("active"), std::nullopt, true, false});
  EXPECT_EQ(out.Which, Step::Code);
  EXPECT_TRUE(out.CodePane);
  EXPECT_FALSE(out.WorkPane);
  EXPECT_FALSE(out.ChangeButton);
  // An empty text clears the reference on the window, unlike the missing value below, which leaves
  // it alone.
  EXPECT_EQ(out.Ref, "");
  EXPECT_EQ(out.StepText, "Enter your rough-cut code");
  EXPECT_EQ(out.Detail,
            "Torvan turns your footage into a rough cut: timelines for Final Cut Pro, DaVinci Resolve and Premiere "
            "Pro, an AV script and a full transcript.");

  // Signed in but with no order, which is the state between accepting a code and knowing what it
  // stands for.
  View checking = ViewFor({true, std::nullopt, std::nullopt, false, false});
  EXPECT_EQ(checking.Which, Step::Checking);
  EXPECT_FALSE(checking.CodePane);
  EXPECT_TRUE(checking.WorkPane);
  EXPECT_TRUE(checking.ChangeButton);
  EXPECT_EQ(checking.Ref, std::nullopt);  // keeps what it shows
  EXPECT_EQ(checking.StepText, "Checking your code\xE2\x80\xA6");
  EXPECT_EQ(checking.Detail, "");
  // The signed-out state came with CanAdd true, so here the add button must not simply follow that
  // value as it does once an order is loaded.
  for (const View& v : {out, checking}) {
    EXPECT_FALSE(v.SaveShown || v.OpenShown || v.ClaimShown || v.ReportShown);
    EXPECT_FALSE(v.AddEnabled || v.MakeShown);  // nothing to add to before the order is known
  }
}

MediaInfo Length(double seconds) {
  MediaInfo m;
  m.Duration = seconds;
  return m;
}

// Without a length the item has no Info at all, like a clip not probed yet. A length of 0 is still
// a value and does set Info, so the two cases can be told apart in the tables.
Item Clip(const std::string& stage, double progress = 0, std::optional<double> seconds = std::nullopt) {
  Item it;
  it.ProductionID = 42;  // the order's
  it.Stage = stage;
  it.Progress = progress;
  if (seconds) it.Info = Length(*seconds);
  return it;
}

// The service's progress shown as it says, kept to 0–100 whatever it sends.
TEST(StepDetailMaking, ProgressKeptInRange) {
  // The odd values are there for the conversion to a whole number: a double outside the int's
  // range, or NaN, has no defined result. NaN also compares false with both bounds, so a plain
  // pair of comparisons would let it through; it has to come out as 0.
  const struct {
    double progress;
    const char* shown;
  } cases[] = {{42.9, "42"}, {100, "100"}, {-3, "0"}, {1e300, "100"}, {INFINITY, "100"}, {-INFINITY, "0"}, {NAN, "0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(StepDetailMaking(WithJob(Order("active"), "running", c.progress).State->Job.value()),
              std::string("Cutting \xC2\xB7 ") + c.shown + "%. You can close the app; it carries on.")
        << c.progress;
  }
}

// The figure is in thousandths of the whole list. Done and duplicate clips count as one each, the
// furthest unfinished clip adds its progress, and a failed clip adds nothing but still counts in
// the divisor.
TEST(ProgressFigure, Table) {
  struct Case {
    std::string name;
    std::vector<Item> items;
    int want;
  };
  // Worked through: one done and one at 0.5 of three clips is 1.5 / 3, so 500, and the failed
  // clip's 0.9 is ignored. With three unfinished clips the best gives 0.7 / 3, so 233. Two done
  // and one at 0.9999 is 2.9999 / 3, cut to 999, so 1000 is kept for a finished list. An empty
  // list gives 0 and must not be divided by.
  const std::vector<Case> cases = {
      {"empty", {}, 0},
      {"done, half way, failed", {Clip("done"), Clip("uploaded", 0.5), Clip("failed", 0.9)}, 500},
      {"the best unfinished clip counts", {Clip("queued", 0.2), Clip("proxied", 0.7), Clip("reserved", 0.1)}, 233},
      {"duplicates count as finished", {Clip("duplicate"), Clip("done")}, 1000},
      {"failed only", {Clip("failed", 1)}, 0},
      {"cut, not rounded", {Clip("done"), Clip("done"), Clip("queued", 0.9999)}, 999},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressFigure(c.items), c.want) << c.name;
}

// A job's bar wins over the clips, even over a failed one. Without a job, a failed clip gives the
// error mark, unfinished clips are normal or paused, and a list that is wholly done or duplicate
// shows nothing, even while the processor still works.
TEST(TaskbarFor, Table) {
  using platform::TaskbarMark;
  struct Case {
    std::string name;
    std::vector<Item> items;
    bool working;
    bool held;
    // A job at 0 is not the same as no job: it shows the normal mark with an empty bar.
    std::optional<int> job;
    Taskbar want;
  };
  // The figures are those of ProgressFigure: done, failed and one at 0.4 give 1.4 / 3, cut to 466.
  // Paused has two causes, clips left with the processor stopped, and the network held while it
  // works. An empty expected value is a default Taskbar, so its figure is checked too.
  const std::vector<Case> cases = {
      {"no clips", {}, false, false, std::nullopt, {}},
      {"uploading", {Clip("done"), Clip("reserved", 0.5)}, true, false, std::nullopt, {TaskbarMark::Normal, 750}},
      {"the processor stopped with clips to do", {Clip("done"), Clip("queued")}, false, false, std::nullopt,
       {TaskbarMark::Paused, 500}},
      {"the service out of reach", {Clip("analysed", 0.2)}, true, true, std::nullopt, {TaskbarMark::Paused, 200}},
      {"a clip failed", {Clip("done"), Clip("failed", 0.3), Clip("reserved", 0.4)}, true, false, std::nullopt,
       {TaskbarMark::Error, 466}},
      {"a clip failed, the rest in Torvan", {Clip("done"), Clip("failed")}, false, false, std::nullopt,
       {TaskbarMark::Error, 500}},
      {"all in Torvan", {Clip("done"), Clip("duplicate")}, false, false, std::nullopt, {}},
      {"all in Torvan, the processor still winding down", {Clip("done")}, true, false, std::nullopt, {}},
      {"the rough cut being made", {Clip("done"), Clip("failed")}, false, false, 420, {TaskbarMark::Normal, 420}},
      {"the rough cut just started", {Clip("done")}, false, false, 0, {TaskbarMark::Normal, 0}},
  };
  for (const Case& c : cases) {
    const Taskbar got = TaskbarFor({.Rows = c.items, .Working = c.working, .NetworkHeld = c.held, .JobBar = c.job});
    EXPECT_EQ(got.Mark, c.want.Mark) << c.name;
    EXPECT_EQ(got.Figure, c.want.Figure) << c.name;
  }
}

TEST(MeterText, Table) {
  GuestOrder limited = Order("active");
  GuestOrder unlimited = Order("active");
  // A limit of 0 stands for no limit, and the meter then leaves out the "of … allowed" part.
  unlimited.FootageLimit = 0;
  struct Case {
    std::string name;
    std::vector<Item> items;
    std::optional<GuestOrder> order;
    std::string want;
  };
  // Failed and duplicate clips are left out: 61 and 30 seconds make 1:31, without the failed
  // clip's 500. From an hour up the seconds are dropped, so 3725 reads 1h 02m. One clip without a
  // usable length turns the whole sum into "measuring…", since a part sum would look like the
  // total.
  const std::vector<Case> cases = {
      {"no order", {Clip("queued", 0, 60)}, std::nullopt, ""},
      {"no clips", {}, limited, ""},
      {"only failed and duplicates", {Clip("failed", 0, 5), Clip("duplicate", 0, 5)}, limited, ""},
      {"measured with limit", {Clip("done", 0, 61), Clip("queued", 0, 30), Clip("failed", 0, 500)}, limited,
       "  2 clip(s) \xC2\xB7 1:31 of 1h 00m allowed"},
      {"measured, no limit", {Clip("done", 0, 3725)}, unlimited, "  1 clip(s) \xC2\xB7 1h 02m"},
      {"one not measured", {Clip("done", 0, 61), Clip("queued")}, limited,
       "  2 clip(s) \xC2\xB7 measuring\xE2\x80\xA6 of 1h 00m allowed"},
      {"zero length counts as not measured", {Clip("queued", 0, 0)}, unlimited, "  1 clip(s) \xC2\xB7 measuring\xE2\x80\xA6"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeterText(c.order.has_value(), FootageOf(c.items, c.order)), c.want) << c.name;
  }
}

// Another order's clips (an earlier code on this computer) are not this
// order's footage: not counted, not measured.
TEST(FootageOf, CountsTheOrdersProductionAndTakesTheLimit) {
  // This clip has no length, so counting it by mistake would show twice: two clips instead of one,
  // and Measured false.
  Item other = Clip("queued", 0);
  other.ProductionID = 7;
  Item mine = Clip("done", 0, 20);
  Footage f = FootageOf({other, mine}, Order("active"));
  EXPECT_EQ(f.Clips, 1);
  EXPECT_DOUBLE_EQ(f.Seconds, 20);
  EXPECT_TRUE(f.Measured);
  EXPECT_FALSE(f.OfferAll);
  EXPECT_DOUBLE_EQ(f.Limit, 3600);
  EXPECT_EQ(FootageOf({other}, Order("active")).Clips, 0);
  // Without an order there is no production to match, so nothing counts even though a clip is
  // there.
  EXPECT_EQ(FootageOf({mine}, std::nullopt).Clips, 0);
  EXPECT_DOUBLE_EQ(FootageOf({mine}, std::nullopt).Limit, 0);
  // The foreign clip stands before and after the order's own, so both ends of the list are
  // filtered.
  const std::vector<Item> shown = OfProduction({other, mine, other}, 42);
  // This one is an ASSERT because the next line reads the first element, which must exist.
  ASSERT_EQ(shown.size(), std::size_t{1});
  EXPECT_EQ(shown[0], mine);
}

TEST(CellText, Table) {
  Item it;
  it.Path = "/media/card/DCIM/100MEDIA/C0001.MP4";
  it.CardLabel = "CARD A";
  it.Status = "Uploading 40%";
  // Columns go by index, 0 to 3; one past the last gives an empty text and not a failure.
  EXPECT_EQ(CellText(it, 0), "C0001.MP4");
  EXPECT_EQ(CellText(it, 1), "CARD A");
  EXPECT_EQ(CellText(it, 2), "");  // not probed yet
  EXPECT_EQ(CellText(it, 3), "Uploading 40%");
  EXPECT_EQ(CellText(it, 4), "");

  // A path with backslashes has to give its file name on whichever platform the test runs.
  // std::filesystem splits at them on Windows alone, so the name can't be left to it elsewhere.
  it.Path = "E:\\PRIVATE\\M4ROOT\\CLIP\\C0002.MXF";
  // The length is cut to whole seconds: 75.4 reads 1:15.
  it.Info = Length(75.4);
  it.Status = "Failed";
  it.Error = "the camera file is not available";
  EXPECT_EQ(CellText(it, 0), "C0002.MXF");
  EXPECT_EQ(CellText(it, 2), "1:15");
  EXPECT_EQ(CellText(it, 3), "Failed \xE2\x80\x94 the camera file is not available");

  const char* titles[] = {"Clip", "Card / folder", "Length", "Status"};
  const int widths[] = {260, 160, 70, 380};
  // Both arrays are read up to kColumns, so a new column needs its title and width added here as
  // well.
  for (int c = 0; c < kColumns; ++c) {
    EXPECT_STREQ(ColumnTitle(c), titles[c]);
    EXPECT_EQ(ColumnWidth(c), widths[c]);
  }
}

// It takes a sign-in and an order that is active or failed. A request that can't be retried blocks
// an active order but not a failed one, and a retryable request blocks neither. Other statuses,
// "complete" among them, allow nothing.
TEST(CanAddFootage, Table) {
  struct Case {
    std::string name;
    std::optional<GuestOrder> order;
    bool signedIn;
    std::optional<Automation> active;
    bool want;
  };
  const std::vector<Case> cases = {
      {"active order", Order("active"), true, std::nullopt, true},
      {"no order", std::nullopt, true, std::nullopt, false},
      {"signed out", Order("active"), false, std::nullopt, false},
      {"rough cut started", Order("active"), true, Request(), false},
      {"failed with a request", Order("failed"), true, Request(), true},
      {"a refused start may be tried again", Order("active"), true, Request(true), true},
      {"complete", Order("complete"), true, std::nullopt, false},
      {"other status", Order("cancelled"), true, std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(CanAddFootage(c.order, c.signedIn, c.active), c.want) << c.name;
}

// Finished means done, failed or duplicate, and any other stage counts as in progress. The made-up
// "later_stage" holds that rule: a stage this code doesn't know is taken as work still to do, not
// as finished.
TEST(HasClipsInProgress, Table) {
  EXPECT_FALSE(HasClipsInProgress({}, 42));
  EXPECT_FALSE(HasClipsInProgress({Clip("done"), Clip("failed"), Clip("duplicate")}, 42));
  for (const char* s : {"queued", "probed", "proxied", "analysed", "reserved", "uploaded", "later_stage"}) {
    EXPECT_TRUE(HasClipsInProgress({Clip("done"), Clip(s)}, 42)) << s;
    EXPECT_FALSE(HasClipsInProgress({Clip("done"), Clip(s)}, 7)) << s;  // another order's work
  }
}

// Signed in, no order yet: checking, or when the first load found no
// service, the offline step with the session's order reference.
TEST(ViewFor, CheckingAndOffline) {
  ViewState checking{true, std::nullopt, std::nullopt, false, false};
  // The stored reference alone must not show while the code is being checked: Ref stays without a
  // value below.
  checking.StoredReference = "ORD-7Q";
  View v = ViewFor(checking);
  EXPECT_EQ(v.Which, Step::Checking);
  EXPECT_EQ(v.StepText, "Checking your code\xE2\x80\xA6");
  EXPECT_EQ(v.Detail, "");
  EXPECT_FALSE(v.Ref);

  ViewState offline = checking;
  // The session phase is the one change from the checking state, so it alone turns the step to
  // offline and brings out the stored reference.
  offline.Window.Session = SessionPhase::Offline;
  v = ViewFor(offline);
  EXPECT_EQ(v.Which, Step::Offline);
  EXPECT_EQ(v.StepText, "Waiting for a connection to Torvan");
  EXPECT_EQ(v.Detail, kOfflineDetail);
  EXPECT_EQ(v.Ref, "Order ORD-7Q");
  EXPECT_TRUE(v.WorkPane);
  EXPECT_FALSE(v.CodePane);
  EXPECT_FALSE(v.AddEnabled);
  EXPECT_FALSE(v.MakeShown);

  // With no stored reference Ref has no value at all, so the window doesn't get a bare "Order "
  // without a number.
  offline.StoredReference.clear();
  EXPECT_FALSE(ViewFor(offline).Ref);
  // An order, once loaded, decides again.
  offline.Order = Order("active");
  // The session phase is still Offline here, so a loaded order has to be looked at before the
  // phase. CanAdd is false as well, which shows that the adding step doesn't depend on it.
  EXPECT_EQ(ViewFor(offline).Which, Step::Adding);
}

}  // namespace
}  // namespace torvan::app
