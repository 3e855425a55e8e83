// Renders each dialog with sample data to a PNG file, so that the look can
// be checked by eye: torvan_dialog_pictures <folder>. Run it with
// QT_QPA_PLATFORM=offscreen to draw without a display.
#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>

#include "wui/dialogs.h"

using namespace torvan;

namespace {

Choices Make(std::initializer_list<std::pair<const char*, const char*>> items) {
  Choices c;
  for (const auto& [key, label] : items) c.List.push_back({key, label});
  return c;
}

// SampleBrief() picks its options from these lists, such as "warm" under "tone", so a key renamed
// here must be renamed there too.
RCState SampleState() {
  RCState s;
  s.Languages = Make({{"en", "English"}, {"fr", "French"}, {"de", "German"}});
  s.Wizard["film_type"] = Make({{"observational", "Observational documentary"},
                                {"interview", "Interview-led"},
                                {"event", "Event film"}});
  s.Wizard["tone"] = Make({{"warm", "Warm"}, {"serious", "Serious"}, {"playful", "Playful"}});
  s.Wizard["pace"] = Make({{"calm", "Calm"}, {"balanced", "Balanced"}, {"brisk", "Brisk"}});
  s.Wizard["running_minutes"] =
      Make({{"3", "3 minutes"}, {"5", "5 minutes"}, {"10", "10 minutes"}});
  s.Wizard["audience"] = Make({{"general", "General"}, {"family", "Family and friends"}});
  s.Wizard["narration"] = Make({{"none", "None"}, {"voiceover", "Voice-over"}});
  s.Terms = {"2", "https://example.com/terms", "Service terms"};
  return s;
}

// TargetMinutes 5 corresponds to the "5" offered under "running_minutes". The story and the known
// people contain line breaks, so the pictures include multi-line text.
Brief SampleBrief() {
  Brief b;
  b.Story =
      "A day at the county athletics meeting, following Nora from warm-up to her final throw.\n"
      "It should feel proud and a little nervous.";
  b.MustUse = "The crowd going quiet before the last throw.";
  b.TargetMinutes = 5;
  b.Language = "en";
  b.Options = {{"film_type", "observational"}, {"tone", "warm"}, {"pace", "balanced"},
               {"audience", "family"}, {"narration", "none"}, {"title", "The Last Throw"},
               {"known_people", "Nora Vell, hammer thrower\nSam Okoro, coach"}};
  b.AllFootage = false;
  return b;
}

bool Save(QWidget& w, const QDir& dir, const char* name) {
  // Showing the window and running pending events lets the layout settle before grab() draws it.
  // The window stays open until main() destroys it.
  w.show();
  QApplication::processEvents();
  const QString path = dir.filePath(QString::fromLatin1(name));
  if (!w.grab().save(path, "PNG")) {
    std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Built before argc is checked, because QApplication removes the options it recognises from argc
  // and argv. With "-platform offscreen out", argc is back to 2 and argv[1] is "out".
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: torvan_dialog_pictures <folder>\n");
    return 2;
  }
  QDir dir(QString::fromLocal8Bit(argv[1]));
  // mkpath(".") creates the folder itself with any missing parents, and succeeds when it already
  // exists.
  if (!dir.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "could not make %s\n", argv[1]);
    return 1;
  }
  const RCState state = SampleState();
  // The lengths are in seconds: 750 is 12:30 and 1800 is 30:00, as in the example at
  // BriefFootageText.
  const Footage footage{3, 750, true, true, 1800};
  Brief brief = SampleBrief();
  bool ok = true;

  // BriefWindow keeps a reference to its brief, so each window gets a Brief of its own, declared
  // first so that it outlives the window.
  wui::BriefWindow briefWindow(nullptr, "Your film", footage, state, brief);
  // &= does not short-circuit: later pictures are still drawn after a failure, and one failure is
  // enough for exit code 1.
  ok &= Save(briefWindow, dir, "brief.png");
  // The first upload of a production: nothing else to offer.
  Brief firstBrief = SampleBrief();
  wui::BriefWindow firstUpload(nullptr, "Your film", Footage{3, 750, true, false, 1800}, state, firstBrief);
  ok &= Save(firstUpload, dir, "brief-first-upload.png");
  // Clips the footage check has notes on.
  Brief notedBrief = SampleBrief();
  Footage noted{3, 750, true, false, 1800};
  // \xC2\xB7 is a middle dot in UTF-8. The space after it also ends the hex escape, which would
  // otherwise swallow the digit 1.
  noted.Notes = "1 clip has no sound \xC2\xB7 1 clip has more than one sound track";
  wui::BriefWindow withNotes(nullptr, "Your film", noted, state, notedBrief);
  ok &= Save(withNotes, dir, "brief-footage-notes.png");

  wui::ReviewWindow review(nullptr, "Your film", footage, state, state.Terms, SampleBrief(),
                           "Included in your rough cut (order TV-1234). Torvan uploads your "
                           "clips, then asks you to check the names before it cuts.",
                           "Confirm and make my rough cut");
  ok &= Save(review, dir, "review.png");

  // The second person has an empty role, so the picture shows the placeholder text, and low
  // confidence, which changes the tooltip.
  std::vector<FoundPerson> people = {
      {"p1", "Nora Vell", "Hammer thrower", "Introduces herself in clip 3", "high", {}},
      {"p2", "Sam", "", "Called by name twice", "low", {}},
  };
  std::vector<FoundPlace> places = {{"l1", "Throwing circle", "ext"},
                                    {"l2", "Changing room", "int"}};
  std::vector<FoundQuestion> questions = {{"q1", "Who is the man in the red jacket?"}};
  // The submit only has to exist: nothing presses the confirm button here, so it is not called.
  wui::ConfirmWindow confirm(
      nullptr, "your film", [](const Confirmation&) { return Error(); }, "The Last Throw",
      people, places, questions, "An athlete's last competition before she retires.");
  ok &= Save(confirm, dir, "names.png");
  return ok ? 0 : 1;
}
