/*
 * Checks that the queue survives its trip through queue.json, and covers the item titles,
 * timestamps and data folder that go with it. Most tests take the same path: LoadQueue on a
 * temporary folder, a change made inside Update, Save, then a look at the file's text or a second
 * LoadQueue whose Snapshot is compared. Good data has to come back equal and in a fixed layout.
 * Damaged data has to load as far as it fits, and a file that can't be read at all has to stay on
 * disk under another name.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>

#include "core/store/queue.h"
#include "core/store/site.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

using nlohmann::json;

// Gives nearly every field a value that differs from its default, so a member lost in saving or
// loading shows up as a difference. Notes, ResumeStage and FinishedAt stay empty on purpose:
// FileLayout expects no keys for them.
Item FullItem() {
  Item it;
  it.ID = std::string(40, 'a');
  it.ProductionID = 42;
  it.Production = "Your film";
  it.Path = "/media/card/PRIVATE/M4ROOT/CLIP/C0001.MP4";
  it.RelPath = "PRIVATE/M4ROOT/CLIP/C0001.MP4";
  it.CardLabel = "A7S";
  it.Size = 5'000'000'000LL;
  it.Stage = stage::kReserved;
  // The values go by position, so a member inserted in the middle of MediaInfo changes which field
  // each later value lands in.
  it.Info = MediaInfo{12.5, 1920, 1080, 25, 1, "01:00:00:00", 2, true, true, "2023-06-01 14:03:22", "h264", "Sony", "ILCE"};
  it.ProxyPath = "/data/proxies/x.mp4";
  it.ProxySize = 1234;
  // One entry has a level and the next has none, so both forms of the optional value pass through
  // the file.
  it.Sound = {{1, 4.5, "loud_sustained", -12.25}, {6, 6.5, "loud_onset", std::nullopt}};
  it.Shots = {{3.04, 3.04, "cut", std::nullopt}};
  it.Reservation = Reservation{"uuid-1", 7, 8, "https://up.example/files", "tok", "", "2030-01-01T00:00:00Z"};
  it.Location = "https://up.example/files/abc";
  it.Progress = 0.5;
  it.Status = "Uploading 50%";
  it.Error = "could not reach Torvan: timeout";
  it.Attempts = 2;
  it.ResumeStage = "";
  // Seven fraction digits and an offset other than UTC: both must come back exactly, not rounded
  // or converted.
  it.AddedAt = *Timestamp::Parse("2025-03-01T14:02:03.1234567+01:00");
  it.FinishedAt = std::nullopt;
  return it;
}

// An item that was under way can't still be uploading after a restart, so it loads with the status
// "Waiting" and progress 0 and keeps everything else, its stage and reservation included. Items
// that are done, failed or duplicates load unchanged.
TEST(Queue, SavedFileReadsBackEqualAndResumesUnfinishedItemsAsWaiting) {
  test::TempDir dir;
  auto q = LoadQueue(dir.Path());
  Item reserved = FullItem();
  Item done = FullItem();
  done.ID = std::string(40, 'b');
  done.Stage = stage::kDone;
  done.Status = "In Torvan";
  done.Progress = 1;
  done.FinishedAt = *Timestamp::Parse("2025-03-02T10:00:00Z");
  // This one and the duplicate below keep the ID of the reserved item. Loading must not merge
  // items by ID, which is why four are expected back.
  Item failed = FullItem();
  failed.Stage = stage::kFailed;
  failed.Status = "Failed";
  failed.ResumeStage = stage::kProxied;
  Item duplicate = FullItem();
  duplicate.Stage = stage::kDuplicate;
  duplicate.Status = "Already sent";
  q->Update([&] {
    // The queue gets copies of its own, so the local items stay as they are and can serve as the
    // expected values.
    for (const Item& it : {reserved, done, failed, duplicate}) q->Items.push_back(std::make_shared<Item>(it));
    TimelineImport imp;
    imp.ID = "imp-1";
    imp.ProductionID = 42;
    imp.Name = "Assembly";
    imp.App = "resolve";
    imp.Clips = {{2, std::string(40, 'a'), 1.5, 4.25, 10, "C0001"}};
    imp.Status = "failed";
    imp.Detail = "boom";
    imp.Warnings = {"one"};
    imp.NextTry = *Timestamp::Parse("2025-03-01T14:02:33+01:00");
    imp.Attempts = 7;
    q->Imports.push_back(imp);
    q->Settings.Preset = 1080;
    q->Settings.KeepProxy = true;
  });
  // Save returns an error that counts as true, so false means the file was written.
  ASSERT_FALSE(q->Save());
  const std::string first = test::ReadFile(dir / "queue.json");

#ifndef _WIN32  // Windows: owner-only by the folder's security, tested in tests/windows
  struct stat st {};
  ASSERT_EQ(::stat((dir / "queue.json").c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600);
#endif

  auto back = LoadQueue(dir.Path());
  auto items = back->Snapshot();
  ASSERT_EQ(items.size(), 4u);
  // Only status and progress may differ from what was saved: "Uploading 50%" becomes "Waiting" and
  // 0.5 becomes 0.
  Item expect = reserved;
  expect.Status = "Waiting";
  expect.Progress = 0;
  EXPECT_EQ(items[0], expect);
  EXPECT_EQ(items[1], done);
  EXPECT_EQ(items[2], failed);
  EXPECT_EQ(items[3], duplicate);
  ASSERT_EQ(back->Snapshot2Imports().size(), 1u);
  EXPECT_EQ(back->Snapshot2Imports()[0], q->Snapshot2Imports()[0]);
  // RetryImport has to write the file itself: the next line loads a new queue from disk with no
  // Save in between. The failed import then waits again with its count down from 7 to 0 and no
  // time to hold it back.
  ASSERT_FALSE(back->RetryImport("imp-1"));
  auto retried = LoadQueue(dir.Path())->Snapshot2Imports()[0];
  EXPECT_EQ(retried.Status, "waiting");
  EXPECT_EQ(retried.Detail, "Waiting");
  EXPECT_EQ(retried.Attempts, 0);
  EXPECT_TRUE(retried.NextTry.IsZero());
  EXPECT_TRUE(back->Autos.empty());
  EXPECT_EQ(back->Settings.Preset, 1080);
  EXPECT_TRUE(back->Settings.KeepProxy);

  // Written again, the file is the same text.
  back = LoadQueue(dir.Path());
  // Puts back what loading and the retry changed, the first item's status and progress and the
  // import. Any difference left in the text then comes from the writer or reader.
  back->Update([&] {
    back->Items[0]->Status = reserved.Status;
    back->Items[0]->Progress = reserved.Progress;
    back->Imports = q->Imports;
  });
  ASSERT_FALSE(back->Save());
  EXPECT_EQ(test::ReadFile(dir / "queue.json"), first);
}

// Pins the exact text of an empty queue and the key order of a full item, since files on disk
// depend on both.
TEST(Queue, FileLayout) {
  test::TempDir dir;
  auto q = LoadQueue(dir.Path());
  ASSERT_FALSE(q->Save());
  // One blank of indent per level, no newline at the end, and the settings written out even when
  // they are defaults. Lists other than items have no key while they are empty.
  EXPECT_EQ(test::ReadFile(dir / "queue.json"),
            "{\n \"items\": [],\n \"settings\": {\n  \"site\": \"" + kDefaultSite +
                "\",\n  \"preset_height\": 720,\n  \"keep_proxies\": false,\n  \"production_id\": 0,\n  \"mode\": \"\"\n }\n}");

  q->Update([&] { q->Items.push_back(std::make_shared<Item>(FullItem())); });
  ASSERT_FALSE(q->Save());
  // An ordered_json keeps the members as they stand in the file; a plain json would sort them by
  // name and hide a change of order.
  auto doc = nlohmann::ordered_json::parse(test::ReadFile(dir / "queue.json"));
  std::vector<std::string> keys;
  for (auto& [k, v] : doc["items"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "production_id", "production", "path", "rel_path", "card_label",
                                            "size", "stage", "info", "proxy_path", "proxy_size", "sound", "shots",
                                            "reservation", "location", "progress", "status", "error", "attempts",
                                            "added_at"}));
  // The time keeps the offset it was read with instead of turning into 13:02:03Z.
  EXPECT_EQ(doc["items"][0]["added_at"], "2025-03-01T14:02:03.1234567+01:00");
  // A missing level has no key at all, rather than a null.
  EXPECT_FALSE(doc["items"][0]["shots"][0].contains("level_db"));
  // The picture's own length and the sound's rate follow the older members.
  EXPECT_EQ(doc["items"][0]["info"].size(), 20u);
  EXPECT_TRUE(doc["items"][0]["info"].contains("video_frames"));
  EXPECT_TRUE(doc["items"][0]["info"].contains("video_duration"));
  EXPECT_TRUE(doc["items"][0]["info"].contains("audio_rate"));
  // Then what the footage check reads.
  for (const char* key : {"audio_streams", "variable_rate", "interlaced", "still_picture"}) {
    EXPECT_TRUE(doc["items"][0]["info"].contains(key)) << key;
  }
  // Seven keys for the seven values FullItem gives, the empty text among them.
  EXPECT_EQ(doc["items"][0]["reservation"].size(), 7u);
}

// The footage check's notes and the facts they come from survive a restart;
// a file written before clips were checked reads as nothing noted, and
// notes of the wrong shape are taken as far as they fit.
TEST(Queue, FootageNotesSurviveARestart) {
  test::TempDir dir;
  auto q = LoadQueue(dir.Path());
  Item noted = FullItem();
  noted.Notes = {"no_sound", "interlaced"};
  noted.Info->AudioStreams = 4;
  noted.Info->VariableRate = true;
  noted.Info->Interlaced = true;
  noted.Info->StillPicture = true;
  Item plain = FullItem();
  plain.ID = std::string(40, 'c');
  q->Update([&] {
    q->Items.push_back(std::make_shared<Item>(noted));
    q->Items.push_back(std::make_shared<Item>(plain));
  });
  ASSERT_FALSE(q->Save());

  auto doc = nlohmann::ordered_json::parse(test::ReadFile(dir / "queue.json"));
  std::vector<std::string> keys;
  for (auto& [k, v] : doc["items"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "production_id", "production", "path", "rel_path", "card_label",
                                            "size", "stage", "info", "proxy_path", "proxy_size", "sound", "shots",
                                            "notes", "reservation", "location", "progress", "status", "error",
                                            "attempts", "added_at"}));
  EXPECT_EQ(doc["items"][0]["notes"], nlohmann::ordered_json::array({"no_sound", "interlaced"}));
  EXPECT_FALSE(doc["items"][1].contains("notes"));  // nothing noted: left out

  const auto back = LoadQueue(dir.Path())->Snapshot();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].Notes, noted.Notes);
  // Compares the whole MediaInfo, so the four facts set above must return along with the older
  // members.
  EXPECT_EQ(back[0].Info, noted.Info);
  EXPECT_TRUE(back[1].Notes.empty());

  // As an older version wrote it: no notes, and none of the check's facts.
  nlohmann::json old = nlohmann::json::parse(test::ReadFile(dir / "queue.json"));
  old["items"][0].erase("notes");
  for (const char* key : {"audio_streams", "variable_rate", "interlaced", "still_picture"}) {
    old["items"][0]["info"].erase(key);
  }
  // A list of mixed kinds: the number and the null are skipped and the two texts stay in order,
  // giving "silent" and "no_sound".
  old["items"][1]["notes"] = {"silent", 7, nullptr, "no_sound"};
  // A plain json writes its members sorted by name, so this load also shows that the reader
  // doesn't depend on key order.
  test::WriteFile(dir / "queue.json", old.dump(1));
  const auto older = LoadQueue(dir.Path())->Snapshot();
  ASSERT_EQ(older.size(), 2u);
  EXPECT_TRUE(older[0].Notes.empty());
  ASSERT_TRUE(older[0].Info);
  EXPECT_EQ(older[0].Info->AudioStreams, 0);
  EXPECT_FALSE(older[0].Info->VariableRate);
  EXPECT_FALSE(older[0].Info->Interlaced);
  EXPECT_FALSE(older[0].Info->StillPicture);
  EXPECT_EQ(older[0].Info->Width, 1920);
  EXPECT_EQ(older[1].Notes, (std::vector<std::string>{"silent", "no_sound"}));
  // A single text where a list belongs is not taken as one note; the item still loads, with no
  // notes.
  old["items"][1]["notes"] = "no_sound";
  test::WriteFile(dir / "queue.json", old.dump(1));
  EXPECT_TRUE(LoadQueue(dir.Path())->Snapshot()[1].Notes.empty());
}

// Loading doesn't fail on bad content. Each member that fits is taken and the rest keep their
// defaults, so one wrong value doesn't cost the user the other settings.
TEST(Queue, BadFilesLoadAsFarAsTheyFit) {
  struct Case {
    const char* name;
    std::string text;
    size_t items;
    int preset;
    std::string site;
  };
  const std::string def = kDefaultSite;
  // An empty site falls back to the default, but a preset of 0 is kept as a real value. In the
  // last row the object stays as an item without its bad id and size, while 7 and null are
  // dropped, leaving one item. The text "1080" is not turned into a number, so the preset stays
  // 720.
  std::vector<Case> cases = {
      {"not json", "{\"items\": [", 0, 720, def},
      {"wrong shape", "[1,2,3]", 0, 720, def},
      {"items null", "{\"items\": null, \"settings\": {\"preset_height\": 1080}}", 0, 1080, def},
      {"empty site, preset 0", "{\"settings\": {\"site\": \"\", \"preset_height\": 0}}", 0, 0, def},
      {"wrong member types keep defaults",
       "{\"items\": [{\"id\": 5, \"stage\": \"probed\", \"size\": \"big\", \"path\": \"/a.mov\"}, 7, null],"
       " \"settings\": {\"site\": 3, \"preset_height\": \"1080\", \"keep_proxies\": true}}",
       1, 720, def},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::WriteFile(dir / "queue.json", c.text);
    auto q = LoadQueue(dir.Path());
    auto items = q->Snapshot();
    EXPECT_EQ(items.size(), c.items) << c.name;
    EXPECT_EQ(q->Settings.Preset, c.preset) << c.name;
    EXPECT_EQ(q->Settings.Site, c.site) << c.name;
    // Only the last row yields an item, so these checks describe that row, keep_proxies included.
    if (!items.empty()) {
      EXPECT_EQ(items[0].ID, "") << c.name;
      EXPECT_EQ(items[0].Size, 0) << c.name;
      EXPECT_EQ(items[0].Stage, "probed") << c.name;
      EXPECT_EQ(items[0].Status, "Waiting") << c.name;
      EXPECT_TRUE(items[0].AddedAt.IsZero()) << c.name;
      EXPECT_TRUE(q->Settings.KeepProxy) << c.name;
    }
  }
  test::TempDir missing;
  // A folder that doesn't exist gives an empty queue, not an error.
  EXPECT_TRUE(LoadQueue(missing / "nowhere")->Snapshot().empty());
}

// The title is the file name without its last extension, followed by a middle dot and the card
// label if there is one. Both kinds of slash separate folders on every platform, since a path may
// use either.
TEST(Queue, Titles) {
  struct Case {
    std::string path, label, title;
  };
  // Only the last dot of the file name counts: "a.b.mov" becomes "a.b", and the dot in the folder
  // "day.1" leaves "clip" whole.
  for (const auto& c : std::vector<Case>{
           {"E:\\PRIVATE\\M4ROOT\\CLIP\\C0001.MP4", "A7S", "C0001 \xC2\xB7 A7S"},
           {"/home/u/interview.mov", "", "interview"},
           {"/home/u/README", "", "README"},
           {"/home/u/a.b.mov", "", "a.b"},
           {"/home/u/day.1/clip", "", "clip"},
           {"D:\\Shoots\\Day 1\\take", "Day 1", "take \xC2\xB7 Day 1"},
       }) {
    Item it;
    it.Path = c.path;
    it.CardLabel = c.label;
    EXPECT_EQ(it.Title(), c.title) << c.path;
  }
}

// Reading is strict: it needs the T, a zone, a real date and at most nine fraction digits. Writing
// keeps the offset but drops zeros at the end of the fraction, and an offset of +00:00 becomes Z.
TEST(Timestamp, FormatAndParse) {
  struct Case {
    std::string text;
    bool ok;
    std::string utc;
    std::string written;  // Format() of what was read
  };
  // In the fourth row, 23:59:59 at -05:30 is 05:29:59 UTC on the next day, 1 March in a leap year.
  // The fraction is cut off there, not rounded up to 05:30:00.
  for (const auto& c : std::vector<Case>{
           {"2025-03-01T14:02:03.1234567+01:00", true, "2025-03-01 13:02:03", "2025-03-01T14:02:03.1234567+01:00"},
           {"2023-06-01T16:03:22.000000+02:00", true, "2023-06-01 14:03:22", "2023-06-01T16:03:22+02:00"},
           {"0001-01-01T00:00:00Z", true, "0001-01-01 00:00:00", "0001-01-01T00:00:00Z"},
           {"2024-02-29T23:59:59.999999999-05:30", true, "2024-03-01 05:29:59", "2024-02-29T23:59:59.999999999-05:30"},
           {"1999-12-31T23:59:59.05+00:00", true, "1999-12-31 23:59:59", "1999-12-31T23:59:59.05Z"},
           {"2030-01-02T03:04:05.000000001+14:00", true, "2030-01-01 13:04:05", "2030-01-02T03:04:05.000000001+14:00"},
           {"2023:06:01 16:03:22", false, "", ""},
           {"2023-06-01 16:03:22Z", false, "", ""},
           {"2023-06-01T16:03:22", false, "", ""},
           {"2023-06-01T16:03:22.1234567890Z", false, "", ""},
           {"2023-02-29T00:00:00Z", false, "", ""},
       }) {
    auto t = Timestamp::Parse(c.text);
    ASSERT_EQ(t.has_value(), c.ok) << c.text;
    if (!t) continue;
    EXPECT_EQ(t->FormatUTCSpace(), c.utc) << c.text;
    EXPECT_EQ(t->Format(), c.written) << c.text;
  }
  // A default Timestamp is the first moment of year 1, which is what IsZero recognises and what an
  // unreadable time in the file loads as.
  EXPECT_EQ(Timestamp().Format(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Timestamp().IsZero());
  Timestamp now = Timestamp::Now();
  // The text must carry the full precision of Now, or the value read back would differ.
  EXPECT_EQ(Timestamp::Parse(now.Format()), now);
}

// Four threads each add 50 items and save after every one, so saves overlap constantly. One lost
// item or one mixed-up file would change the final count of 200.
TEST(Queue, ConcurrentSavesNeverInterleave) {
  test::TempDir dir;
  auto q = LoadQueue(dir.Path());
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    // The loop changes t while threads are starting, so each thread takes its own copy; the queue
    // is shared by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // All threads append to the same vector, so the change has to go through Update; a bare
        // push_back would be a data race.
        q->Update([&] {
          auto it = std::make_shared<Item>();
          it->ID = std::to_string(t) + "-" + std::to_string(i);
          q->Items.push_back(it);
        });
        EXPECT_FALSE(q->Save());
      }
    });
  }
  // Destroying a jthread joins it, so the file is loaded only after the last save has finished.
  threads.clear();
  EXPECT_EQ(LoadQueue(dir.Path())->Snapshot().size(), 200u);
  // The temporary file must not outlive the saves.
  EXPECT_FALSE(std::filesystem::exists(dir / "queue.json.tmp"));
}

// An empty LOCALAPPDATA counts as not set, so the folder comes from XDG_DATA_HOME instead.
TEST(AppDataDir, FallsBackToTheRoamingFolderWhenLocalAppDataIsEmpty) {
  test::TempDir base;
  test::ScopedEnv noLocal("LOCALAPPDATA", "");
  test::ScopedEnv dataHome("XDG_DATA_HOME", base.Path().string());
  auto dir = AppDataDir("Dedud Cut");
  EXPECT_EQ(dir, base.Path() / "Torvan" / "Dedud Cut");
  // AppDataDir creates the folders as well as naming them, and proxies is ready for use right
  // away.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "proxies"));
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
#endif

  test::TempDir local;
  // XDG_DATA_HOME is still set here, so this shows that a filled LOCALAPPDATA wins over it.
  test::ScopedEnv localAppData("LOCALAPPDATA", local.Path().string());
  EXPECT_EQ(AppDataDir("Dedud Cut"), local.Path() / "Torvan" / "Dedud Cut");
}

// Odd bytes in any text of the queue (a file name in another encoding, a card
// label, FFmpeg's error text) are written so that the file still reads back
// whole.
TEST(Queue, OddBytesInTextsNeverMakeTheFileUnreadable) {
  test::TempDir dir;
  // None of these is valid UTF-8: lead bytes above the allowed range, an overlong form and a byte
  // that can't occur.
  const std::vector<std::string> odd = {"a\xF5\x80\x80z", "\xFC\x93\x94", "\xF8\xA0\xA0", "\xC0\xAF", "\xFF"};
  {
    auto q = LoadQueue(dir.Path());
    q->Update([&] {
      for (const auto& text : odd) {
        auto it = std::make_shared<Item>();
        it->ID = "id";
        it->Stage = "failed";
        it->Error = text;
        it->CardLabel = text;
        q->Items.push_back(it);
      }
    });
    ASSERT_FALSE(q->Save());
  }
  auto back = LoadQueue(dir.Path());
  // Nothing kept aside means the file was readable as a whole.
  EXPECT_TRUE(back->KeptAside.empty());
  auto items = back->Snapshot();
  ASSERT_EQ(items.size(), odd.size());
  // The lead byte and its two continuation bytes are each replaced by one U+FFFD, and the letters
  // around them stay.
  EXPECT_EQ(items[0].Error, "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz");
}

// A queue file that exists but can't be read is kept aside under a name that
// says so, never overwritten by the next save.
TEST(Queue, UnreadableFileIsKeptAsideAndSurvivesTheNextSave) {
  // A text cut short, valid JSON of the wrong shape, an empty file and binary data. The empty file
  // counts as damaged, unlike a missing one.
  const std::vector<std::string> damaged = {"{\"items\": [", "[1,2,3]", "", "\x89PNG\r\n"};
  for (const auto& bytes : damaged) {
    test::TempDir dir;
    test::WriteFile(dir / "queue.json", bytes);
    auto q = LoadQueue(dir.Path());
    ASSERT_FALSE(q->KeptAside.empty()) << bytes;
    EXPECT_EQ(q->KeptAside.parent_path(), dir.Path());
    // A search that may only match at position 0 is a test of the prefix; the rest of the name is
    // left open.
    EXPECT_EQ(q->KeptAside.filename().string().rfind("queue.json.unreadable-", 0), 0u) << q->KeptAside;
    EXPECT_TRUE(q->Snapshot().empty());
    ASSERT_FALSE(q->Save());
    // The bytes must be untouched after the save has put a new queue.json in the old place.
    EXPECT_EQ(test::ReadFile(q->KeptAside), bytes);
    // The new file is a good one, and loading it keeps nothing aside.
    EXPECT_TRUE(LoadQueue(dir.Path())->KeptAside.empty());
  }
  test::TempDir fresh;
  EXPECT_TRUE(LoadQueue(fresh.Path())->KeptAside.empty());
}

}  // namespace
}  // namespace torvan
