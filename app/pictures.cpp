// Renders the main window in each of its steps with sample state, and the
// About dialog, to PNG files (scripts/app-pictures), so its look can be
// checked by eye. Nothing is started: no ticker, no order load, no processor,
// no request.
// Usage: torvan_app_pictures <folder>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPixmap>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/about.h"
#include "app/controller.h"
#include "app/main_window.h"
#include "core/base/paths.h"

using namespace torvan;
namespace fs = std::filesystem;

namespace {

// Builds one sample clip. `progress` is a fraction, so "Uploading 63%" goes with 0.63; the status
// text is not derived from it and the two must be kept in step by hand. With `seconds` at zero
// Info stays unset, as for a clip that has not been read yet.
Item Clip(const std::string& file, const std::string& card, const std::string& stage, const std::string& status,
          double seconds = 0, double progress = 0, const std::string& error = {}) {
  Item it;
  it.ID = std::string(40, 'a');
  // The same production number as in Order and Request, so that clips, order and request belong
  // together when the app picks out one production's items.
  it.ProductionID = 42;
  it.Production = "Your film";
  it.Path = "/media/" + card + "/DCIM/100MEDIA/" + file;
  it.CardLabel = card;
  it.Stage = stage;
  it.Status = status;
  it.Progress = progress;
  it.Error = error;
  if (seconds > 0) {
    MediaInfo info;
    info.Duration = seconds;
    it.Info = info;
  }
  return it;
}

GuestOrder Order(const std::string& status) {
  GuestOrder o;
  o.Reference = "TDC-7Q4K";
  o.Status = status;
  o.ProductionID = 42;
  o.FootageLimit = 3600;
  o.MaxClips = 200;
  o.RetentionDays = 30;
  // Set even though it is empty, because WithJob writes the job through State.
  o.State = RCState{};
  return o;
}

// Adds a job to a copy of the order, whose State must be set. `progress` is in percent here
// (42.9), unlike the fraction a clip carries.
GuestOrder WithJob(GuestOrder o, const std::string& status, double progress, const std::string& label) {
  RCJob job;
  job.ID = 9;
  job.Status = status;
  job.StatusLabel = label;
  job.Progress = progress;
  // Only a job waiting for the user's confirmation carries a discovery; an empty one is enough to
  // mark it present.
  if (status == "awaiting_confirmation") job.Discovery = Discovery{};
  o.State->Job = job;
  return o;
}

Automation Request(const std::string& detail) {
  Automation a;
  a.ID = "sample-req-01";
  a.ProductionID = 42;
  a.Production = "Your film";
  a.Status = "waiting_uploads";
  a.Detail = detail;
  return a;
}

// A request that ended in failure. `retryable` separates the refusal the user can try again from
// the one where no generation is left.
Automation Failed(const std::string& detail, bool retryable) {
  Automation a = Request(detail);
  a.Status = "failed";
  a.Retryable = retryable;
  return a;
}

// One picture to render. The name does more than label it: it becomes the PNG's file name and part
// of the scratch folder's name, and main compares it to pick the demo, offline and speed line
// cases. Renaming a scene can therefore change what it shows.
struct Scene {
  const char* name;
  bool signedIn;
  std::optional<GuestOrder> order;
  std::vector<Item> items;
  std::optional<Automation> request;
  std::string status;
  bool reading = false;  // footage is being read
};

// One clip in each main stage, plus a failed one with a long file name and a long error, to show
// how the table copes with wide text.
std::vector<Item> SomeClips() {
  return {Clip("C0001.MP4", "CARD A", "done", "In Torvan", 74.2),
          Clip("C0002.MP4", "CARD A", "reserved", "Uploading 63%", 312.9, 0.63),
          Clip("C0003.MP4", "CARD A", "probed", "Making proxy 12%", 45, 0.12),
          Clip("C0004.MP4", "CARD A", "queued", "Waiting"),
          Clip("interview_long_name_from_the_second_camera_take_03.MOV", "Interviews", "failed", "Failed", 1821,
               0, "the camera file is not available \xE2\x80\x94 is the card still connected? (C0005.MP4)")};
}

// Both workers at once: one clip uploading from its first bytes, the next
// being encoded, one waiting for the line, one resuming and one between
// upload attempts.
std::vector<Item> SideBySideClips() {
  return {Clip("C0001.MP4", "CARD A", "done", "In Torvan", 74.2),
          Clip("C0002.MP4", "CARD A", "reserved", "Uploading 12%", 312.9, 0.12),
          Clip("C0003.MP4", "CARD A", "probed", "Making proxy 58%", 45, 0.58),
          Clip("C0004.MP4", "CARD A", "analysed", "Waiting to upload", 61.5),
          Clip("C0005.MP4", "CARD B", "reserved", "Resuming upload", 128, 0.4),
          Clip("C0006.MP4", "CARD B", "reserved", "Upload interrupted, trying again in 8 s", 97, 0.25),
          Clip("C0007.MP4", "CARD B", "queued", "Waiting")};
}

// No connection: the clips are read and their proxies made; uploads wait.
std::vector<Item> OfflineClips() {
  return {Clip("C0001.MP4", "CARD A", "analysed", "Waiting to upload", 74.2),
          Clip("C0002.MP4", "CARD A", "analysed", "Waiting to upload", 312.9),
          Clip("C0003.MP4", "CARD A", "probed", "Making proxy 40%", 45, 0.4),
          Clip("C0004.MP4", "CARD A", "queued", "Waiting")};
}

// Turns SomeClips into a finished set: all but the failed clip become done, so the pictures still
// show a failure among finished clips.
std::vector<Item> DoneClips() {
  std::vector<Item> items = SomeClips();
  for (Item& it : items) {
    if (it.Stage == "failed") continue;
    it.Stage = "done";
    it.Status = "In Torvan";
    it.Progress = 0;
    // C0004 was queued with no length, so it has no Info; a finished clip has been read, and it
    // gets 20 seconds here.
    if (!it.Info) {
      MediaInfo info;
      info.Duration = 20;
      it.Info = info;
    }
  }
  return items;
}

// Clips with the footage check's notes, as the user sees them before the
// brief: a phone clip, a camera with two microphones, clips without sound.
std::vector<Item> NotedClips() {
  std::vector<Item> items = {Clip("C0001.MP4", "CARD A", "done", "In Torvan", 74.2),
                             Clip("C0002.MP4", "CARD A", "done", "In Torvan", 312.9),
                             Clip("IMG_4410.MOV", "Phone", "reserved", "Uploading 63%", 45, 0.63),
                             Clip("C0004.MP4", "CARD A", "done", "In Torvan", 0.4),
                             Clip("B-ROLL_01.MP4", "CARD B", "done", "In Torvan", 61.5),
                             Clip("B-ROLL_02.MP4", "CARD B", "analysed", "Waiting to upload", 28)};
  // Writing through Info relies on this clip having been given a length above zero (312.9); with
  // zero there would be no Info to write to.
  items[1].Info->AudioStreams = 4;
  items[1].Notes = {"sound_tracks"};
  items[2].Notes = {"variable_frame_rate"};
  // The 0.4 second length given to this clip above is what makes the second note fit.
  items[3].Notes = {"silent", "under_a_second"};
  items[4].Notes = {"no_sound"};
  items[5].Notes = {"no_sound", "interlaced"};
  return items;
}

}  // namespace

// Renders the scenes one after another and then the About dialog. Returns 2 for wrong usage, 1
// when a picture could not be written and 0 otherwise; a failed picture does not stop the ones
// after it.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: torvan_app_pictures <folder>\n");
    return 2;
  }
  QApplication qapp(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);

  // Names must differ as a whole, since two equal ones would write to the same PNG. A shared
  // number, as in the two main-15 scenes, does no harm.
  const std::vector<Scene> scenes = {
      {"main-1-code", false, std::nullopt, {}, std::nullopt, ""},
      {"main-2-checking", true, std::nullopt, {}, std::nullopt, ""},
      {"main-3-adding", true, Order("active"), SomeClips(), std::nullopt,
       "Reading your clips\xE2\x80\xA6 37 of 200"},
      {"main-4-uploading", true, Order("active"), SomeClips(),
       Request("Waiting for your clips to finish uploading"), ""},
      {"main-4b-uploading-side-by-side", true, Order("active"), SideBySideClips(),
       Request("Waiting for your clips to finish uploading"), ""},
      {"main-5-making", true, WithJob(Order("active"), "running", 42.9, "Cutting the story"), DoneClips(),
       Request("Torvan is making your rough cut"), ""},
      {"main-6-check-names", true, WithJob(Order("active"), "awaiting_confirmation", 35, "Waiting for you"),
       DoneClips(), Request("Check the names"), ""},
      {"main-7-ready", true, [] {
         GuestOrder o = Order("complete");
         o.ResultReady = true;
         return o;
       }(), DoneClips(), std::nullopt, "Saved 6 files to /home/sam/Documents/Torvan Dedud Cut TDC-7Q4K"},
      {"main-8-failed", true, Order("failed"), DoneClips(), std::nullopt, ""},
      {"main-9-demo-code", false, std::nullopt, {}, std::nullopt, ""},
      {"main-10-start-refused", true, Order("active"), DoneClips(),
       Failed("Torvan is busy right now. Your paid generation has not been used \xE2\x80\x94 change the brief and try "
              "again.",
              true),
       ""},
      {"main-11-no-generation", true, Order("active"), DoneClips(),
       Failed("This production has no rough cut generation available.", false), ""},
      {"main-12-signed-out", false, std::nullopt, {}, std::nullopt, "Enter your code again to carry on."},
      {"main-13-checking-code", false, std::nullopt, {}, std::nullopt, "Checking your code\xE2\x80\xA6"},
      {"main-15-footage-notes", true, Order("active"), NotedClips(), std::nullopt, ""},
      {"main-14-reading", true, Order("active"), SomeClips(), std::nullopt, "Reading your clips\xE2\x80\xA6 48 of 200",
       true},
      {"main-15-offline", true, std::nullopt, OfflineClips(), std::nullopt, app::kOfflineStatus},
  };

  int failures = 0;
  for (const Scene& scene : scenes) {
    // Each scene gets a scratch data folder of its own. It is emptied first, so that state left by
    // an interrupted run can't show up in the picture.
    const fs::path dir = fs::temp_directory_path() / ("torvan-pictures-" + std::string(scene.name));
    fs::remove_all(dir);
    fs::create_directories(dir / "proxies");
    {
      app::ControllerOptions options;
      options.Dir = dir;
      options.MediaTools = Tools{};
      // Any scene with "demo" in its name runs with a demo code; here that is main-9-demo-code.
      if (std::string(scene.name).find("demo") != std::string::npos) options.DemoCode = "TRYAD-EDUDC-UTFRE-E2345";
      app::Controller app(options);
      const bool offline = std::string(scene.name) == "main-15-offline";
      // The queue is filled before the window is built, so the window starts with the scene's
      // clips and request in place.
      app.Q().Update([&] {
        for (const Item& it : scene.items) app.Q().Items.push_back(std::make_shared<Item>(it));
        if (scene.request) app.Q().Autos.push_back(*scene.request);
        if (offline) app.Q().Settings.Production = 42;  // as an earlier run left it
      });
      app::MainWindow window(app);
      if (scene.signedIn) {
        app.ServiceClient().SetTokens(std::make_shared<const Tokens>(Tokens{.Access = "sample", .UserName = "TDC-7Q4K"}));
      }
      if (scene.order) app.setOrder(std::make_shared<const GuestOrder>(*scene.order));
      window.show();
      app.refresh();
      app.refreshRows();
      window.SetStatus(scene.status);
      QCoreApplication::processEvents();  // the refreshes the sign-in queued
      // The special views come after the events above have run, so that a refresh queued by the
      // sign-in does not draw over them. A scene with `reading` set must have an order, as it is
      // dereferenced here.
      if (scene.reading) {
        // As the controller shows it while an add runs: the make button waits.
        app::ViewState s{true, *scene.order, std::nullopt, true, false};
        s.Window.Work = app::WorkPhase::ReadingFootage;
        window.ShowView(app::ViewFor(s));
      }
      if (offline) {
        // As the controller shows it when the first load found no service.
        app::ViewState s{true, std::nullopt, std::nullopt, false, false};
        s.Window.Session = app::SessionPhase::Offline;
        s.StoredReference = "TDC-7Q4K";
        window.ShowView(app::ViewFor(s));
        GuestOrder stored;
        stored.ProductionID = 42;
        window.ShowMeter(app::MeterText(true, app::FootageOf(app.Q().Snapshot(), stored)));
      }
      // Nothing is really uploading, so the speed line has no measured figures and its text is
      // given directly.
      if (std::string(scene.name) == "main-4-uploading") {
        window.ShowSpeed("12 of 40 clips in Torvan \xC2\xB7 3.4 MB/s \xC2\xB7 about 25 min left");
      }
      if (std::string(scene.name) == "main-4b-uploading-side-by-side") {
        window.ShowSpeed(
            "1 of 7 clips in Torvan \xC2\xB7 1.9 MB/s \xC2\xB7 limited to 2 MB/s \xC2\xB7 about 6 min left");
      }
      // Lets the layout and repaints caused by the last changes happen before the window is
      // grabbed.
      QCoreApplication::processEvents();
      const QString file = out + QStringLiteral("/") + QString::fromLatin1(scene.name) + QStringLiteral(".png");
      if (!window.grab().save(file)) {
        std::fprintf(stderr, "could not write %s\n", file.toLocal8Bit().constData());
        ++failures;
      }
      // Called while the window and the controller both still exist. At the end of the block the
      // window is destroyed first, being declared last, then the controller, and only after that
      // is the scratch folder removed.
      app.Detach();
    }
    fs::remove_all(dir);
  }

  // The "About Torvan Dedud Cut" dialog, with the notice installed beside
  // the program when there is one.
  {
    // Owned by this block, so the dialog is gone before qapp is; widgets must not outlive the
    // QApplication.
    std::unique_ptr<QDialog> about(app::NewAboutDialog(nullptr));
    about->show();
    QCoreApplication::processEvents();
    const QString file = out + QStringLiteral("/about.png");
    if (!about->grab().save(file)) {
      std::fprintf(stderr, "could not write %s\n", file.toLocal8Bit().constData());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
