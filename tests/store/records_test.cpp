/*
 * Checks how the records behind an automation are read and written. Replies from the service go
 * through ChoicesFromJSON, RCStateFromReply and RCJobFromReply, which are strict: a value of the
 * wrong kind refuses the whole reply with a message. Automations stored in queue.json are read
 * leniently instead, and bad members fall back to their defaults. Order matters throughout:
 * choices keep the order of the document, and saved automations have a fixed key order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/store/automation.h"
#include "core/store/ordered.h"
#include "core/store/queue.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

using nlohmann::json;

// Gives the keys in list order with repeats kept, so comparing the result checks the order too.
std::vector<std::string> Keys(const Choices& c) {
  std::vector<std::string> out;
  for (const auto& ch : c) out.push_back(ch.Key);
  return out;
}

// Choices are read from the text itself because a plain json object would sort the keys and keep
// one of each, losing the order in which they are to be shown.
TEST(Choices, ReadInDocumentOrderWithDuplicatesAndNullLabels) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Choice> want;
  };
  // The second row needs the j in its raw string because the text "English (UK)" contains a
  // bracket followed by a quote, which would end a plain one. A null label becomes an empty text,
  // and null or an empty list stands for no choices.
  for (const auto& c : std::vector<Case>{
           {"document order, not sorted", R"({"fr": "French", "en": "English", "de": "German"})",
            {{"fr", "French"}, {"en", "English"}, {"de", "German"}}},
           {"duplicates kept", R"j({"en": "English", "fr": "French", "en": "English (UK)"})j",
            {{"en", "English"}, {"fr", "French"}, {"en", "English (UK)"}}},
           {"null label", R"({"x": null, "y": "Why"})", {{"x", ""}, {"y", "Why"}}},
           {"escapes and nesting-like text", R"({"a\"b": "q{[\"]}", "\u00e9": "caf\u00e9"})",
            {{"a\"b", "q{[\"]}"}, {"\xC3\xA9", "caf\xC3\xA9"}}},
           {"null", "null", {}},
           {"null with blanks", " \n null\t", {}},
           {"empty list", "[]", {}},
           {"empty list with blanks", "  []  ", {}},
           {"empty object", "{ }", {}},
       }) {
    auto got = ChoicesFromJSON(c.text);
    ASSERT_TRUE(got.Ok()) << c.name << ": " << got.Err().Message();
    EXPECT_EQ(got->List, c.want) << c.name;
  }
}

// Anything but an object, null or an empty list is refused, and so is a label that isn't a text.
// One bad label spoils the whole list: the good "en" doesn't save the row where "fr" is 2.
TEST(Choices, ErrorCases) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // empty: any error
  };
  // Blanks around an empty list are accepted in the test above, but "[ ]" with a blank inside is
  // refused.
  for (const auto& c : std::vector<Case>{
           {"non-empty list", R"(["en"])", "expected an object of choices"},
           {"text", R"("en")", "expected an object of choices"},
           {"number", "5", "expected an object of choices"},
           {"spaced list", "[ ]", "expected an object of choices"},
           {"empty", "", "expected an object of choices"},
           {"number label", R"({"en": "English", "fr": 2})", "cannot read the choice \"fr\": expected a text, found a number"},
           {"list label", R"({"en": ["English"]})", "cannot read the choice \"en\": expected a text, found a list"},
           {"flag label", R"({"en": true})", ""},
           {"object label", R"({"en": {"x": "y"}})", ""},
           {"broken object", R"({"en": "English")", ""},
       }) {
    auto got = ChoicesFromJSON(c.text);
    ASSERT_FALSE(got.Ok()) << c.name;
    // Rows without a message only require that reading fails, so the wording may change there.
    if (!c.message.empty()) {
      EXPECT_EQ(got.Err().Message(), c.message) << c.name;
    }
  }
}

// With a repeated key the first one counts for both lookups: "en" is at 0 with the label
// "English", although "Again" follows at 2. Labels still lists all three.
TEST(Choices, IndexLabelAndLabels) {
  auto c = ChoicesFromJSON(R"({"en": "English", "fr": "French", "en": "Again"})");
  ASSERT_TRUE(c.Ok());
  EXPECT_EQ(c->Index("en"), 0);
  EXPECT_EQ(c->Index("fr"), 1);
  EXPECT_EQ(c->Index("de"), -1);
  EXPECT_EQ(c->Label("en"), "English");
  // An unknown key serves as its own label, so there is something to show for a choice the list
  // doesn't have.
  EXPECT_EQ(c->Label("de"), "de");
  EXPECT_EQ(c->Labels(), (std::vector<std::string>{"English", "French", "Again"}));
  EXPECT_EQ(Choices{}.Index(""), -1);
  EXPECT_EQ(Choices{}.Label(""), "");
}

// A reply that fills every record, with some odd spots on purpose: one choice has a null label,
// the first person's member names are partly in capitals, the second person is null, and outputs
// mixes a text with a number.
const char* kState = R"({
  "ok": true,
  "state": {
    "phase": "paid", "price_label": "£49", "tax_note": "incl. VAT", "checkout_ready": false,
    "is_owner": true, "can_purchase": false, "can_start": true,
    "languages": {"en": "English", "fr": "French"},
    "wizard": {"tone": {"warm": "Warm", "cool": "Cool"}, "pace": {"slow": "Slow", "fast": null}},
    "terms": {"version": "2024-05", "url": "https://www.torvan.com/terms", "label": "Terms"},
    "job": {
      "id": 77, "reference": "RC-77", "status": "awaiting_confirmation", "status_label": "Check names",
      "stage_detail": "d", "progress": 42.9, "origin": "clipmere", "result_project_id": null,
      "error": null,
      "discovery": {
        "title": "A day", "logline": "One line",
        "people": [{"ID": "p1", "NAME": "Ann", "role": "host", "Evidence": "e", "confidence": "high",
                    "Clips": ["c1", "c2"]}, null],
        "locations": [{"id": "l1", "name": "Hall", "int_ext": "INT"}],
        "questions": [{"id": "q1", "question": "Who?"}]
      },
      "outputs": {"script_url": "https://www.torvan.com/s", "n": 3}
    }
  }
})";

// Follows one full reply down to the innermost records and checks that the odd spots in kState are
// read as intended.
TEST(RCState, ReadsEveryRecordKeepingChoiceOrder) {
  auto st = RCStateFromReply(kState);
  ASSERT_TRUE(st.Ok()) << st.Err().Message();
  EXPECT_EQ(st->Phase, "paid");
  EXPECT_EQ(st->PriceLabel, "£49");
  EXPECT_TRUE(st->IsOwner);
  EXPECT_TRUE(st->CanStart);
  EXPECT_FALSE(st->CanPurchase);
  EXPECT_EQ(Keys(st->Languages), (std::vector<std::string>{"en", "fr"}));
  ASSERT_EQ(st->Wizard.size(), 2u);
  // Sorted keys would put "cool" first, so this order can only come from the document.
  EXPECT_EQ(Keys(st->Wizard.at("tone")), (std::vector<std::string>{"warm", "cool"}));
  // The choice exists with a null label, so the result is empty; a missing key would have given
  // back "fast".
  EXPECT_EQ(st->Wizard.at("pace").Label("fast"), "");
  EXPECT_EQ(st->Terms.URL, "https://www.torvan.com/terms");
  ASSERT_TRUE(st->Job.has_value());
  const RCJob& job = *st->Job;
  EXPECT_EQ(job.ID, 77);
  EXPECT_EQ(job.Progress, 42.9);
  // A null in the reply means no value, which stays distinct from a project id of 0 or an empty
  // error text.
  EXPECT_FALSE(job.ResultProjectID.has_value());
  EXPECT_FALSE(job.Error.has_value());
  ASSERT_TRUE(job.Discovery.has_value());
  ASSERT_EQ(job.Discovery->People.size(), 2u);
  const FoundPerson& p = job.Discovery->People[0];
  // The reply spells these members "ID", "NAME", "Evidence" and "Clips", so names must match
  // whatever their case.
  EXPECT_EQ(p, (FoundPerson{"p1", "Ann", "host", "e", "high", {"c1", "c2"}}));
  // A null person keeps its place as an empty record, so the list still has two entries. The queue
  // file's lists drop a null instead.
  EXPECT_EQ(job.Discovery->People[1], FoundPerson{});
  EXPECT_EQ(job.Discovery->Locations.at(0), (FoundPlace{"l1", "Hall", "INT"}));
  EXPECT_EQ(job.Discovery->Questions.at(0), (FoundQuestion{"q1", "Who?"}));
  // Outputs keeps each value as the kind it arrived in, so a text and a number can stand side by
  // side.
  EXPECT_EQ(job.Outputs.at("script_url"), "https://www.torvan.com/s");
  EXPECT_EQ(job.Outputs.at("n"), 3);
}

// A missing or null part counts as empty, while a part of the wrong kind refuses the reply with a
// message that names the trouble.
TEST(RCState, ReplyTable) {
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
    std::string message;  // part of the error text
  };
  // Two rows look alike but differ: an empty list is fine for languages, which are choices, but
  // not for the wizard, which must be an object of questions. A job id of 1.5 is refused rather
  // than cut to 1, although progress may be a fraction.
  for (const auto& c : std::vector<Case>{
           {"empty languages list", R"({"state": {"languages": [], "can_start": true}})", true, ""},
           {"languages list of text", R"({"state": {"languages": ["en"]}})", false, "expected an object of choices"},
           {"choice number", R"({"state": {"languages": {"en": 1}}})", false, "expected a text, found a number"},
           {"wizard choices not an object", R"({"state": {"wizard": {"tone": "warm"}}})", false,
            "expected an object of choices"},
           {"wizard a list", R"({"state": {"wizard": []}})", false, "\"wizard\" should be an object"},
           {"wizard null", R"({"state": {"wizard": null}})", true, ""},
           {"flag of the wrong kind", R"({"state": {"can_start": "yes"}})", false, "\"can_start\""},
           {"job id a fraction", R"({"state": {"job": {"id": 1.5}}})", false, "\"id\""},
           {"person field of the wrong kind", R"({"state": {"job": {"discovery": {"people": [{"Name": 3}]}}}})",
            false, "\"Name\""},
           {"state missing", R"({"ok": true})", true, ""},
           {"state null", R"({"state": null})", true, ""},
           {"state a text", R"({"state": "x"})", false, "\"state\" should be an object"},
           {"not JSON", R"({"state": )", false, ""},
       }) {
    auto st = RCStateFromReply(c.reply);
    EXPECT_EQ(st.Ok(), c.ok) << c.name << ": " << st.Err().Message();
    if (!c.ok) {
      // Looks for a part of the message, so text added around it doesn't break the test. An empty
      // part is found in any message.
      EXPECT_NE(st.Err().Message().find(c.message), std::string::npos) << c.name << ": " << st.Err().Message();
    }
  }
  // A repeated wizard question: the later one counts, in its own order.
  auto st = RCStateFromReply(R"({"state": {"wizard": {"tone": {"a": "A"}, "tone": {"z": "Z", "b": "B"}}}})");
  ASSERT_TRUE(st.Ok());
  // The second "tone" replaces the first instead of adding to it, so "a" is gone. The choices
  // inside stay unsorted.
  EXPECT_EQ(Keys(st->Wizard.at("tone")), (std::vector<std::string>{"z", "b"}));
}

// The reply to a start must hold a job, since there is nothing to follow without one. That differs
// from RCStateFromReply, which accepts a reply with no state.
TEST(RCJob, StartReply) {
  auto job = RCJobFromReply(R"({"job": {"id": 9, "status": "queued", "status_label": "Queued", "result_project_id": 5,
                                "error": "x"}})");
  ASSERT_TRUE(job.Ok()) << job.Err().Message();
  EXPECT_EQ(job->ID, 9);
  EXPECT_EQ(job->StatusLabel, "Queued");
  EXPECT_EQ(job->ResultProjectID, 5);
  EXPECT_EQ(job->Error, "x");
  EXPECT_FALSE(RCJobFromReply(R"({"ok": true})").Ok());
  EXPECT_FALSE(RCJobFromReply(R"({"job": 3})").Ok());
  // An empty list is not taken for an empty object here.
  EXPECT_FALSE(RCJobFromReply(R"({"job": {"outputs": []}})").Ok());
}

// Locations is not set, yet the body carries it as an empty list, so the receiver finds all five
// members.
TEST(Confirmation, Body) {
  Confirmation c;
  c.Title = "T";
  c.People = {{{"id", "p1"}, {"name", "Ann"}, {"keep", true}}};
  c.Answers = {{"q1", "yes"}};
  c.Notes = "n";
  json body = ConfirmationBody(c);
  // Both sides are plain json, so this compares values and not the order of the members.
  EXPECT_EQ(body, json::parse(R"({"title": "T", "people": [{"id": "p1", "name": "Ann", "keep": true}],
                                  "locations": [], "answers": {"q1": "yes"}, "notes": "n"})"));
}

// Sets every member that is left out when empty, so the key list in the next test is the longest
// one. Tests that need less start from this and clear fields.
Automation Full() {
  Automation a;
  a.ID = "abcdefghijkl";
  a.ProductionID = 42;
  a.Production = "Your film";
  // The values go by position, and the options are a map, so they are held sorted by key, with
  // "pace" before "tone".
  a.Brief = Brief{"A story", "The speech", 4.5, "en", {{"tone", "warm"}, {"pace", "slow"}}, true};
  a.Status = autostatus::kDone;
  a.Detail = "Dedud cut, script and transcript ready";
  a.JobID = 77;
  a.ProjectURL = "https://www.torvan.com/productions/cut_room.php?id=42&project=5";
  a.ScriptURL = "https://www.torvan.com/s";
  a.TranscriptURL = "https://www.torvan.com/t";
  a.Retryable = true;
  a.TermsVersion = "2024-05";
  a.CreatedAt = *Timestamp::Parse("2025-03-01T14:02:03.25+01:00");
  a.PaidAt = *Timestamp::Parse("2025-03-01T15:00:00Z");
  return a;
}

// Takes an ordered_json because a plain one would return the names sorted, whatever order they
// were written in.
std::vector<std::string> MemberNames(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// Pins the key order, then clears the optional fields to see exactly which keys disappear.
TEST(Automation, KeysInOrderAndEmptyOnesLeftOut) {
  EXPECT_EQ(MemberNames(ToJSON(Full())),
            (std::vector<std::string>{"id", "production_id", "production", "brief", "status", "detail", "job_id",
                                      "project_url", "script_url", "transcript_url", "retryable", "terms_version",
                                      "created_at", "paid_at"}));
  EXPECT_EQ(MemberNames(ToJSON(Full())["brief"]),
            (std::vector<std::string>{"story", "must_use", "target_minutes", "language", "options", "all_footage"}));
  Automation bare = Full();
  // Zero, empty text, false and an unset time each mean nothing to record here, so none of them is
  // written. The seven keys left are the ones a filled-in automation keeps even with all of these
  // cleared.
  bare.JobID = 0;
  bare.ProjectURL = bare.ScriptURL = bare.TranscriptURL = bare.TermsVersion = "";
  bare.Retryable = false;
  bare.PaidAt.reset();
  EXPECT_EQ(MemberNames(ToJSON(bare)),
            (std::vector<std::string>{"id", "production_id", "production", "brief", "status", "detail",
                                      "created_at"}));
  // The fraction .25 and the offset are written as they were read.
  EXPECT_EQ(ToJSON(Full())["created_at"], "2025-03-01T14:02:03.25+01:00");
}

// A queue without automations has no key for them, so its file looks the same as one from a user
// who has none.
TEST(Automation, QueueFileRoundTripAndNoKeyWhenEmpty) {
  test::TempDir dir;
  auto q = LoadQueue(dir.Path());
  ASSERT_FALSE(q->Save());
  EXPECT_FALSE(json::parse(test::ReadFile(dir / "queue.json")).contains("automations"));

  // Almost everything is left at its default, to show that the keys left out in writing read back
  // as those same defaults.
  Automation bare;
  bare.ID = "zzzzzzzzzzzz";
  bare.Status = autostatus::kWaitingUploads;
  ASSERT_FALSE(q->AddAutomation(Full()));
  ASSERT_FALSE(q->AddAutomation(bare));  // saves by itself

  auto doc = nlohmann::ordered_json::parse(test::ReadFile(dir / "queue.json"));
  // Automations stand between the items and the settings; the empty import list has no key.
  EXPECT_EQ(MemberNames(doc), (std::vector<std::string>{"items", "automations", "settings"}));
  auto back = LoadQueue(dir.Path());
  // Both come back equal and in the order they were added.
  EXPECT_EQ(back->Automations(), (std::vector<Automation>{Full(), bare}));

  // Saved again, the text is the same.
  std::string first = test::ReadFile(dir / "queue.json");
  ASSERT_FALSE(back->Save());
  EXPECT_EQ(test::ReadFile(dir / "queue.json"), first);
}

// The same kinds of mistakes that refuse a service reply must not cost the user a stored
// automation, so each bad member falls back by itself.
TEST(Automation, LenientQueueFile) {
  test::TempDir dir;
  // The file has neither items nor settings and still loads. Of the three entries, 7 and null are
  // dropped because they aren't objects.
  test::WriteFile(dir / "queue.json", R"({"automations": [
      {"id": 5, "production_id": "x", "status": "running", "job_id": 9, "brief": {"options": {"a": "b", "c": 1},
       "target_minutes": "ten"}, "created_at": "yesterday", "paid_at": null},
      7, null]})");
  auto autos = LoadQueue(dir.Path())->Automations();
  ASSERT_EQ(autos.size(), 1u);
  EXPECT_EQ(autos[0].ID, "");
  EXPECT_EQ(autos[0].ProductionID, 0);
  EXPECT_EQ(autos[0].Status, "running");
  EXPECT_EQ(autos[0].JobID, 9);
  // Leniency reaches into the map: the option "c" with the number 1 is dropped and "a" stays.
  EXPECT_EQ(autos[0].Brief.Options, (std::map<std::string, std::string>{{"a", "b"}}));
  EXPECT_EQ(autos[0].Brief.TargetMinutes, 0);
  // "yesterday" is no timestamp, so the time is zero, while a null paid_at leaves the optional
  // value unset.
  EXPECT_TRUE(autos[0].CreatedAt.IsZero());
  EXPECT_FALSE(autos[0].PaidAt.has_value());
}

// An automation is open unless it is done, cancelled, or failed with no retry allowed. The first
// open one in list order for the given production is returned.
TEST(Automation, ActiveAutomation) {
  struct Entry {
    std::string id;
    int64_t prod;
    std::string status;
    bool retryable;
  };
  struct Case {
    const char* name;
    std::vector<Entry> list;
    int64_t prod;
    std::string want;  // id, or empty for none
  };
  // In the fourth row "a" is done and "b" cancelled, so the search goes on to "c". With two open
  // ones the earlier wins, and an unknown status counts as open, so it isn't silently passed over.
  for (const auto& c : std::vector<Case>{
           {"none", {}, 1, ""},
           {"failed without retry skipped", {{"a", 1, "failed", false}}, 1, ""},
           {"failed with retry returned", {{"a", 1, "failed", true}}, 1, "a"},
           {"done and cancelled skipped", {{"a", 1, "done", false}, {"b", 1, "cancelled", false}, {"c", 1, "running", false}}, 1, "c"},
           {"the earlier of two open", {{"a", 1, "waiting_uploads", false}, {"b", 1, "running", false}}, 1, "a"},
           {"other production ignored", {{"a", 2, "running", false}, {"b", 1, "confirm", false}}, 1, "b"},
           {"unknown status counts as open", {{"a", 1, "odd", false}}, 1, "a"},
       }) {
    test::TempDir dir;
    auto q = LoadQueue(dir.Path());
    q->Update([&] {
      for (const auto& e : c.list) {
        Automation a;
        a.ID = e.id;
        a.ProductionID = e.prod;
        a.Status = e.status;
        a.Retryable = e.retryable;
        // Goes straight into the list without AddAutomation, so nothing is saved and the lookup
        // works on memory alone.
        q->Autos.push_back(a);
      }
    });
    auto got = q->ActiveAutomation(c.prod);
    // No match is turned into an empty id, which lets one comparison cover both outcomes.
    EXPECT_EQ(got ? got->ID : "", c.want) << c.name;
  }
}

}  // namespace
}  // namespace torvan
