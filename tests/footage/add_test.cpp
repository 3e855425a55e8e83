/*
 * Checks how found files become queue items, and how those items are retried and cleared away.
 * Footage puts real clips on disk and passes what Discover finds to Add, while Built pushes
 * handmade items straight into a queue, since the Retry and RemoveFinished tests need no files.
 * Results are read through Snapshot, and many checks go by index, so they rely on new items being
 * appended in the order given. Several tests also load a second queue from the same folder, to see
 * what was saved and not just what is in memory.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/footage/card_label.h"
#include "core/footage/discovery.h"
#include "core/media/probe.h"
#include "footage/fixtures.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;
using test::MakeFile;
using test::Text;

// Discover passes over walked files under 64 KiB, so a fixture clip made smaller than this would
// never reach Add.
constexpr uintmax_t kClip = 64 * 1024;

// A data folder with an empty queue and a folder of footage beside it.
struct Footage {
  // Has to stay the first member: data and footage are built from it, and it is destroyed last,
  // after the queue that keeps its file inside it.
  test::TempDir dir;
  fs::path data = dir / "data";
  fs::path footage = dir / "Day 1";
  std::shared_ptr<Queue> queue;

  Footage() {
    fs::create_directories(data);
    // Sorted by relative path the three come out in this order, as "A" < "b" < "s" byte by byte,
    // so index 1 is b.MOV in the tests below. Only that one has a double size, which would show up
    // sizes given to the wrong item.
    MakeFile(footage / "A.mov", kClip, "first clip");
    MakeFile(footage / "b.MOV", 2 * kClip, "second clip");
    MakeFile(footage / "sub/c.mp4", kClip, "third clip");
    queue = LoadQueue(data);
  }

  // Walks the folder anew on each call. A failure is thrown because ASSERT macros can't be used in
  // a function that returns a value; GoogleTest reports the exception as a failed test.
  std::vector<Found> Find() const {
    auto found = Discover(Text(footage));
    if (!found.Ok()) throw std::runtime_error(found.Err().Message());
    return *found;
  }
};

// Keeps order and repeats, so a comparison with a list also checks the order of the queue.
std::vector<std::string> IDs(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it.ID);
  return out;
}

TEST(Add, QueuesEveryFoundFileAsAWaitingClipAndSaves) {
  Footage s;
  auto found = s.Find();
  ASSERT_EQ(found.size(), 3u);
  // Taken before Add, so it is a lower bound for every AddedAt; the comparison goes by whole
  // seconds and allows both to be equal.
  Timestamp before = Timestamp::Now();
  AddResult r = Add(*s.queue, found, "Day 1", 42, "Your film");
  EXPECT_EQ(r.Count, 3);
  EXPECT_TRUE(r.Errors.empty());

  auto items = s.queue->Snapshot();
  ASSERT_EQ(items.size(), 3u);
  // Pairing items[i] with found[i] also checks that Add keeps the order of the list it was given.
  for (size_t i = 0; i < found.size(); ++i) {
    const Item& it = items[i];
    // The identity is made from path, card label and relative path. The production is no part of
    // it, so one clip has the same ID in two productions.
    auto id = SourceID(found[i].Path, "Day 1", found[i].RelPath);
    ASSERT_TRUE(id.Ok());
    EXPECT_EQ(it.ID, *id);
    EXPECT_EQ(it.ProductionID, 42);
    EXPECT_EQ(it.Production, "Your film");
    EXPECT_EQ(it.Path, found[i].Path);
    EXPECT_EQ(it.RelPath, found[i].RelPath);
    EXPECT_EQ(it.CardLabel, "Day 1");
    EXPECT_EQ(it.Size, static_cast<int64_t>(fs::file_size(test::U8(found[i].Path))));
    EXPECT_EQ(it.Stage, stage::kQueued);
    EXPECT_EQ(it.Status, "Waiting");
    EXPECT_GE(it.AddedAt.UnixSeconds, before.UnixSeconds);
    EXPECT_EQ(it.Attempts, 0);
    EXPECT_TRUE(it.Error.empty());
    EXPECT_FALSE(it.Info.has_value());
    EXPECT_FALSE(it.Reservation.has_value());
    EXPECT_EQ(it.Progress, 0);
  }
  EXPECT_EQ(items[1].Size, static_cast<int64_t>(2 * kClip));
  // Three distinct clips, three distinct identities.
  auto ids = IDs(items);
  // std::unique only drops equal neighbours, hence the sort; getting end() back means that nothing
  // was dropped.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());

  // The file already holds them.
  auto reloaded = LoadQueue(s.data);
  EXPECT_EQ(reloaded->Snapshot(), items);
}

TEST(Add, TheSameFolderTwiceAddsNothingButAnotherProductionAddsAllAgain) {
  Footage s;
  auto found = s.Find();
  ASSERT_EQ(Add(*s.queue, found, "Day 1", 42, "Your film").Count, 3);

  AddResult again = Add(*s.queue, s.Find(), "Day 1", 42, "Your film");
  EXPECT_EQ(again.Count, 0);
  EXPECT_TRUE(again.Errors.empty());
  EXPECT_EQ(s.queue->Snapshot().size(), 3u);

  // Only the production differs, 43 instead of 42. The IDs are those already queued, so what keeps
  // a clip out must be ID and production together, and the queue grows from 3 to 6.
  AddResult other = Add(*s.queue, found, "Day 1", 43, "Your film");
  EXPECT_EQ(other.Count, 3);
  auto items = s.queue->Snapshot();
  ASSERT_EQ(items.size(), 6u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i + 3].ID, items[i].ID);
    EXPECT_EQ(items[i + 3].ProductionID, 43);
  }
}

TEST(Add, ACardChosenAtItsRootAndAtItsClipFolderIsQueuedTwice) {
  Footage s;
  MakeFile(s.dir / "card/DCIM/100MEDIA/DJI_0001.MP4", kClip, "drone");
  fs::path root = s.dir / "card";
  auto whole = Discover(Text(root));
  auto folder = Discover(Text(root / "DCIM" / "100MEDIA"));
  ASSERT_TRUE(whole.Ok() && folder.Ok());
  std::string label = CardLabel(Text(root));
  // With equal labels and the same file, only the relative path is left to tell the IDs apart:
  // DCIM/100MEDIA/DJI_0001.MP4 against DJI_0001.MP4.
  ASSERT_EQ(CardLabel(Text(root / "DCIM" / "100MEDIA")), label);
  EXPECT_EQ(Add(*s.queue, *whole, label, 1, "Your film").Count, 1);
  EXPECT_EQ(Add(*s.queue, *folder, label, 1, "Your film").Count, 1);
  auto items = s.queue->Snapshot();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Path, items[1].Path);
  EXPECT_NE(items[0].ID, items[1].ID);  // the relative path is part of the identity
}

// Which earlier item of the same clip and production keeps a new one out.
TEST(Add, OnlyAFailedEarlierItemLetsTheClipInAgain) {
  struct Case {
    Stage stage;
    bool added;
  };
  const std::vector<Case> cases = {
      {stage::kQueued, false},   {stage::kProbed, false},   {stage::kReserved, false}, {stage::kUploaded, false},
      {stage::kDone, false},     {stage::kDuplicate, false}, {stage::kFailed, true},
  };
  for (const auto& c : cases) {
    Footage s;
    auto found = s.Find();
    ASSERT_EQ(Add(*s.queue, found, "Day 1", 42, "Your film").Count, 3);
    // Only b.MOV changes its stage. The other two stay queued and keep their clips out, so the
    // second Add can bring in one clip at most.
    s.queue->Update([&] {
      s.queue->Items[1]->Stage = c.stage;
      // Set for every stage, not just the failed one, so that an Add that cleared or rewrote the
      // earlier item would be noticed.
      s.queue->Items[1]->Error = "the clip broke";
    });
    AddResult r = Add(*s.queue, found, "Day 1", 42, "Your film");
    EXPECT_EQ(r.Count, c.added ? 1 : 0) << c.stage;
    EXPECT_TRUE(r.Errors.empty());
    auto items = s.queue->Snapshot();
    ASSERT_EQ(items.size(), c.added ? 4u : 3u) << c.stage;
    // The earlier item stays as it was.
    EXPECT_EQ(items[1].Stage, c.stage);
    EXPECT_EQ(items[1].Error, "the clip broke");
    if (c.added) {
      // The clip comes in as a new item at the end with the same ID; the failed one is not reused.
      EXPECT_EQ(items[3].ID, items[1].ID);
      EXPECT_EQ(items[3].Stage, stage::kQueued);
      EXPECT_TRUE(items[3].Error.empty());
    }
  }
}

TEST(Add, AFileThatCantBeIdentifiedIsReportedAndTheOthersAreAdded) {
  Footage s;
  auto found = s.Find();
  ASSERT_EQ(found.size(), 3u);
  // The middle file goes, so an Add that gave up at the first error would count 1 instead of 2.
  fs::remove(test::U8(found[1].Path));  // vanished since it was found
  AddResult r = Add(*s.queue, found, "Day 1", 42, "Your film");
  EXPECT_EQ(r.Count, 2);
  ASSERT_EQ(r.Errors.size(), 1u);
  const Error& err = r.Errors[0];
  ASSERT_TRUE(err.Cause());
  EXPECT_EQ(err.Message(), found[1].RelPath + ": " + err.Cause().Message());
  // The cause is what identifying the file gave.
  EXPECT_EQ(err.Cause().Message(), SourceID(found[1].Path, "Day 1", found[1].RelPath).Err().Message());
  auto items = s.queue->Snapshot();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].RelPath, found[0].RelPath);
  EXPECT_EQ(items[1].RelPath, found[2].RelPath);
}

TEST(Add, SavesEvenWhenNothingWasAdded) {
  Footage s;
  fs::path file = s.queue->Path();
  // Loading a queue from an empty folder writes nothing. Without this check, the file seen at the
  // end might not have come from Add.
  ASSERT_FALSE(fs::exists(file));
  std::vector<Found> gone = {{Text(s.footage / "gone.mov"), Text(s.footage), "gone.mov"}};
  AddResult r = Add(*s.queue, gone, "Day 1", 42, "Your film");
  EXPECT_EQ(r.Count, 0);
  EXPECT_EQ(r.Errors.size(), 1u);
  EXPECT_TRUE(fs::exists(file));
}

// Retry and RemoveFinished on a queue written by hand.
struct Built {
  test::TempDir dir;
  std::shared_ptr<Queue> queue = LoadQueue(dir.Path());

  // Status, error and attempts follow from the stage: a failed item gets 3 attempts and an error
  // text, any other gets 1 and none. Later checks for 3 attempts or "In Torvan" mean that the item
  // was left alone.
  void Put(const std::string& id, const Stage& st, const std::string& resume = "", int64_t production = 42) {
    auto it = std::make_shared<Item>();
    it->ID = id;
    it->ProductionID = production;
    it->Stage = st;
    it->ResumeStage = resume;
    it->Status = st == stage::kFailed ? "Failed" : "In Torvan";
    it->Error = st == stage::kFailed ? "could not reach Torvan: timeout" : "";
    it->Attempts = st == stage::kFailed ? 3 : 1;
    it->Progress = 0.25;
    queue->Update([&] { queue->Items.push_back(it); });
  }
};

TEST(Retry, FailedItemsGoBackToTheirResumeStageOrToQueued) {
  struct Case {
    std::string resume;
    Stage want;
  };
  for (const Case& c : std::vector<Case>{{stage::kReserved, stage::kReserved},
                                         {stage::kProbed, stage::kProbed},
                                         {"", stage::kQueued}}) {
    Built b;
    b.Put("x", stage::kFailed, c.resume);
    b.Put("y", stage::kFailed, stage::kProxied);  // another clip: untouched
    b.Put("x", stage::kUploaded, "", 7);          // same clip in another production: untouched
    // Retry is given a clip ID and no production. The uploaded "x" of production 7 comes later in
    // the queue, yet doesn't hold back the failed one of 42, so a newer item counts only within
    // the same production.
    Retry(*b.queue, "x");
    auto items = b.queue->Snapshot();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].Stage, c.want);
    EXPECT_EQ(items[0].ResumeStage, c.resume);
    EXPECT_EQ(items[0].Attempts, 0);
    EXPECT_EQ(items[0].Status, "Waiting");
    EXPECT_TRUE(items[0].Error.empty());
    EXPECT_EQ(items[1].Stage, stage::kFailed);
    EXPECT_EQ(items[1].Attempts, 3);
    EXPECT_EQ(items[2].Stage, stage::kUploaded);
    EXPECT_EQ(items[2].Status, "In Torvan");
    // Saved: a fresh load sees the same.
    EXPECT_EQ(LoadQueue(b.dir.Path())->Snapshot()[0].Stage, c.want);
  }
}

// A clip added again after it failed has a newer item of its own; reviving
// the failed one as well would send the clip twice, through one proxy file.
TEST(Retry, AFailedItemStaysWhileANewerItemOfTheClipIsThere) {
  // Done is among the stages: even a newer item that has finished keeps the failed one from being
  // revived.
  for (const Stage& newer : {stage::kQueued, stage::kReserved, stage::kDone}) {
    SCOPED_TRACE(newer);
    Built b;
    b.Put("x", stage::kFailed, stage::kAnalysed);
    b.Put("x", newer);
    Retry(*b.queue, "x");
    // The same checks run on the queue in memory and on a fresh load, so the two can't drift apart
    // unnoticed.
    for (const auto& q : {b.queue, LoadQueue(b.dir.Path())}) {
      auto items = q->Snapshot();
      ASSERT_EQ(items.size(), 2u);
      EXPECT_EQ(items[0].Stage, stage::kFailed);
      EXPECT_EQ(items[0].Attempts, 3);
      EXPECT_EQ(items[0].Error, "could not reach Torvan: timeout");
      EXPECT_EQ(items[1].Stage, newer);
    }
  }
  // Of two failed items of one clip, only the newer comes back.
  Built b;
  b.Put("x", stage::kFailed, stage::kAnalysed);
  b.Put("x", stage::kDuplicate);
  // The last "x" is the newest and resumes at its own stage, probed. The first would have gone to
  // analysed, so the stages show which of the two was revived.
  b.Put("x", stage::kFailed, stage::kProbed);
  Retry(*b.queue, "x");
  auto items = b.queue->Snapshot();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Stage, stage::kFailed);
  EXPECT_EQ(items[1].Stage, stage::kDuplicate);
  EXPECT_EQ(items[2].Stage, stage::kProbed);
  EXPECT_EQ(items[2].Attempts, 0);
}

TEST(RemoveFinished, DropsDoneAndDuplicateItemsAndDoneImportsKeepingOrder) {
  Built b;
  b.Put("a", stage::kDone);
  b.Put("b", stage::kQueued);
  b.Put("c", stage::kDuplicate);
  b.Put("d", stage::kFailed);
  b.Put("e", stage::kUploaded);
  b.Put("f", stage::kDone);
  b.queue->Update([&] {
    // Of these five only the two "done" ones may go, leaving three in their old order.
    for (const char* st : {"done", "waiting", "failed", "done", "importing"}) {
      TimelineImport imp;
      imp.ID = st;
      imp.Status = st;
      b.queue->Imports.push_back(imp);
    }
  });
  RemoveFinished(*b.queue);
  EXPECT_EQ(IDs(b.queue->Snapshot()), (std::vector<std::string>{"b", "d", "e"}));
  std::vector<std::string> imports;
  // Snapshot gives the items only, so the imports are copied out inside Update.
  b.queue->Update([&] {
    for (const auto& imp : b.queue->Imports) imports.push_back(imp.Status);
  });
  EXPECT_EQ(imports, (std::vector<std::string>{"waiting", "failed", "importing"}));
  auto reloaded = LoadQueue(b.dir.Path());
  EXPECT_EQ(IDs(reloaded->Snapshot()), (std::vector<std::string>{"b", "d", "e"}));
  reloaded->Update([&] { EXPECT_EQ(reloaded->Imports.size(), 3u); });
}

}  // namespace
}  // namespace torvan
