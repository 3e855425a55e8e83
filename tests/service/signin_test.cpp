// Order-code sign-in against the stand-in service: the code's form, the
// origin check, the guest token's form, and the guest calls.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/service/guest.h"
#include "core/store/site.h"
#include "support/fake_service.h"

namespace torvan {
namespace {

using nlohmann::json;
using test::FakeService;
using test::Reply;
using Clock = std::chrono::system_clock;

// Checks order-code sign-in from the typed text to the stored tokens, and the calls a signed-in
// guest makes. The code clean-up and the expiry date are tested as plain functions; the rest runs
// against a fake service that gives prepared replies and records what it was sent. Activate judges
// the origin, then the code, then sends one request and turns the reply into tokens and an order.
// The guest calls start from a client that already holds a token and show which replies are
// refused and when the token is dropped.
const std::string kGoodToken = std::string(kGuestTokenPrefix) + std::string(64, 'a');

// Upper-casing comes before the filter, so one typed character can give two symbols or none.
// Characters outside the alphabet are dropped without an error: ABCDO-FGHJK-LMNPQ-RSTUV comes out
// with 19 symbols. Extra symbols are not cut off either, so a wrong length is left for Activate to
// refuse.
TEST(NormaliseCode, Table) {
  struct Case {
    std::string typed, want;
  };
  // The literal with the sharp s is split in two because a hex escape takes every hex digit after
  // it, and the final e would be read as one.
  for (const auto& c : std::vector<Case>{
           {"abcde-fghjk-lmnpq-rstuv", "ABCDEFGHJKLMNPQRSTUV"},
           {"  ABCDE FGHJK\tLMNPQ.RSTUV ", "ABCDEFGHJKLMNPQRSTUV"},
           {"wxyz2-34567-89abc-defgh", "WXYZ23456789ABCDEFGH"},
           {"ABCDO-FGHJK-LMNPQ-RSTUV", "ABCDFGHJKLMNPQRSTUV"},   // O dropped
           {"ABCDI-FGHJK-LMNPQ-RSTUV", "ABCDFGHJKLMNPQRSTUV"},   // I dropped
           {"ABCD0-FGHJK-LMNPQ-RSTUV", "ABCDFGHJKLMNPQRSTUV"},   // 0 dropped
           {"ABCD1-FGHJK-LMNPQ-RSTUV", "ABCDFGHJKLMNPQRSTUV"},   // 1 dropped
           {"ABCDE-FGHJK-LMNPQ-RSTUV-W", "ABCDEFGHJKLMNPQRSTUVW"},
           {"stra\xC3\x9F" "e", "STRASSE"},             // ß upper-cases to two letters
           {"\xC5\xBF", "S"},                           // long s
           {"\xEF\xAC\x86", "ST"},                      // the st ligature
           {"\xC4\xB1", ""},                            // dotless i becomes I, not a symbol
           {"\xC3\xA9\xEF\xBC\xA1", ""},                // é and a full-width A stay outside the alphabet
           {"", ""},
       }) {
    EXPECT_EQ(NormaliseCode(c.typed), c.want) << c.typed;
  }
}

// Builds a UTC time from calendar fields, so the expected dates don't depend on the machine's time
// zone.
Clock::time_point UTC(int y, unsigned m, unsigned d, int h = 0, int min = 0, int s = 0) {
  using namespace std::chrono;
  return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s);
}

// Ten years are counted on the calendar, not as a fixed number of days: from 28 February 2024 to
// 28 February 2034 is 3653 days, but from 28 February 2022 to the same day in 2032 is 3652. A 29
// February with no match in the target year moves on to 1 March, and the time of day is kept.
TEST(GuestExpiry, TenCalendarYears) {
  EXPECT_EQ(GuestExpiry(UTC(2024, 2, 29, 10, 30)), UTC(2034, 3, 1, 10, 30));
  EXPECT_EQ(GuestExpiry(UTC(2020, 2, 29)), UTC(2030, 3, 1));
  EXPECT_EQ(GuestExpiry(UTC(2024, 2, 28, 23, 59, 59)), UTC(2034, 2, 28, 23, 59, 59));
  EXPECT_EQ(GuestExpiry(UTC(2023, 5, 31, 12)), UTC(2033, 5, 31, 12));
  EXPECT_EQ(GuestExpiry(UTC(2022, 2, 28)), UTC(2032, 2, 28));  // 2032 is a leap year: no change
  // Fractions of a second survive the calendar step.
  EXPECT_EQ(GuestExpiry(UTC(2030, 2, 28, 1) + std::chrono::milliseconds(250)),
            UTC(2040, 2, 28, 1) + std::chrono::milliseconds(250));
}

// The members of an order without the outer braces, so that a test can put other members such as
// the token before them. French stands before English on purpose: sorting by key would swap them,
// and the tests check that the order of the document is kept.
const char* kOrder = R"("reference": "ORD-7Q", "status": "active", "email_hint": "a***@example.com",
  "production_id": 42, "footage_limit_seconds": 3600.5, "footage_used_seconds": 12, "max_clips": 200,
  "can_start": true, "phase": "upload", "reported": false, "retention_days": 30, "purge_after": null,
  "result_ready": false,
  "state": {"can_start": true, "languages": {"fr": "Français", "en": "English"}})";

class SignInTest : public ::testing::Test {
 protected:
  void Answer(Reply r) { svc.Answer("POST", "/api/guest_dedud_cut.php", {std::move(r)}); }
  // Goes through the whole of Activate with a token that is never stopped, using the settings that
  // lead to the fake service.
  Result<SignIn> Run(const std::string& origin, const std::string& code) {
    return Activate(std::stop_token{}, origin, code, svc.Settings());
  }
  FakeService svc;
};

TEST_F(SignInTest, AcceptedCode) {
  Answer({.Body = "{\"ok\": true, \"token\": \"" + kGoodToken + "\", " + kOrder + "}"});
  // The reply holds no expiry, so it is counted from a moment inside the call. Clock readings on
  // both sides give the bounds for it.
  const auto before = Clock::now();
  // The spaces and the closing slash around the origin must be trimmed, or the recorded target
  // below would not match.
  auto got = Run(" " + svc.Origin() + "/ ", "abcde-fghjk-lmnpq-rstuv");
  const auto after = Clock::now();
  ASSERT_TRUE(got.Ok()) << got.Err().Message();

  const Tokens& t = got->Tokens;
  EXPECT_EQ(t.Access, kGoodToken);
  EXPECT_EQ(t.Refresh, "");
  // A guest has no account name, so the order's reference takes its place.
  EXPECT_EQ(t.UserName, "ORD-7Q");
  EXPECT_EQ(t.UserEmail, "");
  EXPECT_EQ(t.RefreshExpires, Tokens::TimePoint{});
  EXPECT_GE(t.AccessExpires, GuestExpiry(before));
  EXPECT_LE(t.AccessExpires, GuestExpiry(after));

  const GuestOrder& o = got->Order;
  EXPECT_EQ(o.Reference, "ORD-7Q");
  EXPECT_EQ(o.ProductionID, 42);
  EXPECT_EQ(o.FootageLimit, 3600.5);
  EXPECT_EQ(o.MaxClips, 200);
  EXPECT_TRUE(o.CanStart);
  // A JSON null gives an empty optional, not a zero time.
  EXPECT_FALSE(o.PurgeAfter.has_value());
  ASSERT_TRUE(o.State.has_value());
  EXPECT_EQ(o.State->Languages.Labels(), (std::vector<std::string>{"Français", "English"}));

  auto seen = svc.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Method, "POST");
  EXPECT_EQ(seen[0].Target, "/api/guest_dedud_cut.php?action=activate");
  // The service gets the normalised code, without hyphens and in capitals, not the text as typed.
  EXPECT_EQ(json::parse(seen[0].Body), json({{"code", "ABCDEFGHJKLMNPQRSTUV"}}));
  // Signing in happens before there is a token, so neither header that could carry one may be
  // present.
  EXPECT_FALSE(seen[0].HasHeader("Authorization"));
  EXPECT_FALSE(seen[0].HasHeader("X-Torvan-Desktop-Authorization"));
}

TEST_F(SignInTest, RefusedBeforeSending) {
  const std::string domainText = "Torvan Dedud Cut only talks to " + kServiceDomain;
  const std::string codeText =
      "that code doesn\xE2\x80\x99t look right: it has 20 letters and numbers, like ABCDE-FGHJK-LMNPQ-RSTUV";
  struct Case {
    std::string origin, code, want;
  };
  const std::string https = svc.Origin();
  const std::string http = "http://api.torvan.com";
  // One foreign host starts with the real host name and another ends in the same letters without a
  // dot before them, so comparing only the start or the end of the text would let one through. The
  // code cases come to 19, 21 or 0 symbols, and only 20 will do.
  for (const auto& c : std::vector<Case>{
           {http, "abcde-fghjk-lmnpq-rstuv", domainText},
           {http, "x", domainText},  // the origin is judged before the code
           {"https://api.torvan.com.example.org", "abcde-fghjk-lmnpq-rstuv", domainText},
           {"https://evil-torvan.com", "abcde-fghjk-lmnpq-rstuv", domainText},
           {https, "ABCDO-FGHJK-LMNPQ-RSTUV", codeText},
           {https, "ABCDI-FGHJK-LMNPQ-RSTUV", codeText},
           {https, "ABCD0-FGHJK-LMNPQ-RSTUV", codeText},
           {https, "ABCD1-FGHJK-LMNPQ-RSTUV", codeText},
           {https, "ABCDE-FGHJK-LMNPQ-RSTUV-W", codeText},
           {https, "", codeText},
       }) {
    auto got = Run(c.origin, c.code);
    ASSERT_FALSE(got.Ok()) << c.origin << " " << c.code;
    EXPECT_EQ(got.Err().Message(), c.want) << c.origin << " " << c.code;
  }
  // Counted once after the loop, so it covers all the cases together.
  EXPECT_EQ(svc.RequestCount(), 0u);
}

// The order in each of these replies is complete, so only the token can be the reason for the
// refusal. The right length is 71 characters, the prefix included, and the prefix must match in
// case too.
TEST_F(SignInTest, TokenOfTheWrongForm) {
  const std::string prefix(kGuestTokenPrefix);
  struct Case {
    const char* name;
    std::string tokenMember;  // the JSON of the "token" member, or empty for none
  };
  for (const auto& c : std::vector<Case>{
           {"70 characters", "\"" + prefix + std::string(63, 'a') + "\""},
           {"72 characters", "\"" + prefix + std::string(65, 'a') + "\""},
           {"no prefix", "\"" + std::string(71, 'a') + "\""},
           {"prefix in another case", "\"TVGUEST" + std::string(64, 'a') + "\""},
           {"empty", "\"\""},
           {"missing", ""},
       }) {
    std::string body = "{";
    // An empty entry leaves the member out altogether, which is a different case from a token that
    // is an empty string.
    if (!c.tokenMember.empty()) body += "\"token\": " + c.tokenMember + ", ";
    body += std::string(kOrder) + "}";
    Answer({.Body = body});
    auto got = Run(svc.Origin(), "abcde-fghjk-lmnpq-rstuv");
    ASSERT_FALSE(got.Ok()) << c.name;
    EXPECT_EQ(got.Err().Message(), "Torvan sent an unexpected reply") << c.name;
  }
  // A token that is not text at all fails the reply's decoding.
  Answer({.Body = "{\"token\": 5}"});
  auto got = Run(svc.Origin(), "abcde-fghjk-lmnpq-rstuv");
  ASSERT_FALSE(got.Ok());
  // Here the decoder adds its reason after the colon, so only the start is compared. A token that
  // is text but has the wrong form gives the bare sentence.
  EXPECT_EQ(got.Err().Message().rfind("Torvan sent an unexpected reply: ", 0), 0u) << got.Err().Message();
}

TEST_F(SignInTest, ServiceRefusal) {
  Answer({.Status = 404, .Body = R"({"ok": false, "error": "We don’t know that code.", "code": "unknown_code"})"});
  auto got = Run(svc.Origin(), "abcde-fghjk-lmnpq-rstuv");
  ASSERT_FALSE(got.Ok());
  const APIError* api = As<APIError>(got.Err());
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Status, 404);
  EXPECT_EQ(api->Code, "unknown_code");
  // The service's own words become the message unchanged, with nothing put before them.
  EXPECT_EQ(got.Err().Message(), "We don’t know that code.");
  EXPECT_EQ(svc.RequestCount(), 1u);  // no retry
}

// Gives clients that hold only an access token, with nothing to renew it, and keeps each token
// change they report in `fired`.
class GuestCallsTest : public ::testing::Test {
 protected:
  std::shared_ptr<Client> Guest() {
    auto c = NewClient(svc.Origin(), std::make_shared<const Tokens>(Tokens{.Access = kGoodToken}));
    c->HTTP = svc.Settings();
    c->Guest = true;
    // The callback refers to the fixture, which is fine because the clients are locals of the test
    // bodies and go first.
    c->OnTokens = [this](TokensPtr t) { fired.push_back(t); };
    return c;
  }
  FakeService svc;
  std::vector<TokensPtr> fired;
};

TEST_F(GuestCallsTest, StateAndClaimLink) {
  svc.Answer("GET", "/api/guest_dedud_cut.php", {{.Body = std::string("{") + kOrder + "}"}});
  svc.Answer("POST", "/api/guest_dedud_cut.php", {{.Body = R"({"email_hint": "a***@example.com"})"}});
  auto client = Guest();
  auto order = GuestState(std::stop_token{}, *client);
  ASSERT_TRUE(order.Ok()) << order.Err().Message();
  EXPECT_EQ(order->Reference, "ORD-7Q");
  // Indexes start at 0 and follow the reply's order, so English, listed second, is 1.
  EXPECT_EQ(order->State->Languages.Index("en"), 1);
  auto hint = GuestClaimLink(std::stop_token{}, *client);
  ASSERT_TRUE(hint.Ok()) << hint.Err().Message();
  EXPECT_EQ(*hint, "a***@example.com");

  auto seen = svc.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Method, "GET");
  EXPECT_EQ(seen[0].Target, "/api/guest_dedud_cut.php?action=state");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer " + kGoodToken);
  EXPECT_EQ(seen[1].Target, "/api/guest_dedud_cut.php?action=claim_link");
  // The call has nothing to say but still sends an empty JSON object; an empty body would not
  // parse here.
  EXPECT_EQ(json::parse(seen[1].Body), json::object());
}

// With no refresh token a 401 is final: the client drops its tokens, reports null once and does
// not send the request again.
TEST_F(GuestCallsTest, RejectedTokenSignsOut) {
  svc.Answer("GET", "/api/guest_dedud_cut.php", {{.Status = 401, .Body = R"({"error": "expired"})"}});
  auto client = Guest();
  auto order = GuestState(std::stop_token{}, *client);
  ASSERT_FALSE(order.Ok());
  EXPECT_TRUE(Is(order.Err(), ErrSignedOut()));
  EXPECT_EQ(client->Tokens(), nullptr);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0], nullptr);
  EXPECT_EQ(svc.RequestCount(), 1u);
}

// Every call and filter follows the order's production: an order without
// one is refused, not taken as an order of none (or of every production).
TEST_F(GuestCallsTest, AnOrderWithoutItsProductionIsAnUnexpectedReply) {
  // A missing production and a production of 0 are refused alike, with the same message.
  for (const char* body : {R"({"reference": "ORD-7Q", "status": "active"})",
                           R"({"reference": "ORD-7Q", "status": "active", "production_id": 0})"}) {
    SCOPED_TRACE(body);
    svc.Answer("GET", "/api/guest_dedud_cut.php", {{.Body = body}});
    // The temporary client lives until the end of the whole statement, so it outlasts the call
    // that uses it.
    auto order = GuestState(std::stop_token{}, *Guest());
    ASSERT_FALSE(order.Ok());
    EXPECT_EQ(order.Err().Message(), "Torvan sent an unexpected reply: the order has no production");
  }
}

TEST_F(GuestCallsTest, StateWithBadChoicesIsAnUnexpectedReply) {
  // This reply has no production either, yet the message is about the choices: they are decoded
  // before the production is checked.
  svc.Answer("GET", "/api/guest_dedud_cut.php",
             {{.Body = R"({"reference": "ORD-7Q", "state": {"languages": ["en"]}})"}});
  auto order = GuestState(std::stop_token{}, *Guest());
  ASSERT_FALSE(order.Ok());
  EXPECT_EQ(order.Err().Message(), "Torvan sent an unexpected reply: expected an object of choices");
}

}  // namespace
}  // namespace torvan
