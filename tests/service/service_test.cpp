// The client against the stand-in service over real HTTPS: requests as sent,
// replies as mapped, credentials as renewed or dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/base/cancel.h"
#include "core/service/client.h"
#include "support/fake_service.h"

namespace torvan {
namespace {

using nlohmann::json;
using test::FakeService;
using test::Reply;
using test::Request;

TokensPtr GuestTokens(std::string access = "guest-token") {
  return std::make_shared<const Tokens>(Tokens{.Access = std::move(access), .UserName = "ORD-1"});
}

TokensPtr AccountTokens(std::string access, std::string refresh,
                        std::chrono::system_clock::duration left = std::chrono::hours(1)) {
  return std::make_shared<const Tokens>(Tokens{.Access = std::move(access),
                                               .Refresh = std::move(refresh),
                                               .AccessExpires = std::chrono::system_clock::now() + left,
                                               .UserName = "Ann"});
}

class ServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<Client> Make(TokensPtr tokens, bool guest) {
    auto c = NewClient(svc.Origin() + "/", std::move(tokens));
    c->HTTP = svc.Settings();
    c->Guest = guest;
    c->OnTokens = [this](TokensPtr t) {
      std::lock_guard lock(mu);
      fired.push_back(std::move(t));
    };
    return c;
  }
  std::vector<TokensPtr> Fired() {
    std::lock_guard lock(mu);
    return fired;
  }

  FakeService svc;
  std::mutex mu;
  std::vector<TokensPtr> fired;
};

TEST_F(ServiceTest, EnvelopeAndStatusMapping) {
  struct Case {
    std::string name;
    Reply reply;
    bool withTarget;
    // Expected outcome: success, or an APIError with status/code/text, or
    // another error whose text starts with `prefix`.
    bool ok;
    int status = 0;
    std::string code{}, text{}, prefix{};
  };
  const std::vector<Case> cases = {
      {"200 ok false with error and code", {.Status = 200, .Body = R"({"ok": false, "error": "No.", "code": "nope"})"},
       true, false, 200, "nope", "No."},
      {"200 ok false without error", {.Status = 200, .Body = R"({"ok": false})"}, false, false, 200, "",
       "Torvan returned HTTP 200"},
      {"200 without ok decodes", {.Status = 200, .Body = R"({"value": 7})"}, true, true},
      {"200 ok true decodes", {.Status = 200, .Body = R"({"ok": true, "value": 7})"}, true, true},
      {"201 counts as success", {.Status = 201, .Body = R"({"value": 7})"}, true, true},
      {"200 invalid JSON without target", {.Status = 200, .Body = "<html>hi</html>"}, false, true},
      {"200 invalid JSON with target", {.Status = 200, .Body = "<html>hi</html>"}, true, false, 0, "", "",
       "Torvan sent an unexpected reply: "},
      {"200 envelope of wrong types is ignored", {.Status = 200, .Body = R"({"ok": "no", "value": 7})"}, true, true},
      {"302 not followed",
       {.Status = 302, .Body = R"({"error": "moved"})", .Headers = {{"Location", "https://api.torvan.com/elsewhere"}}},
       true, false, 302, "", "Torvan redirected the request unexpectedly — sign in again"},
      {"304", {.Status = 304}, false, false, 304, "", "Torvan redirected the request unexpectedly — sign in again"},
      {"503 with empty body", {.Status = 503, .ContentType = "text/plain"}, false, false, 503, "",
       "Torvan had a problem (HTTP 503). Try again shortly."},
      {"404 with empty body", {.Status = 404, .ContentType = "text/plain"}, false, false, 404, "",
       "Torvan returned HTTP 404"},
      {"409 with error and code", {.Status = 409, .Body = R"({"error": "Clips not ready.", "code": "not_ready"})"},
       false, false, 409, "not_ready", "Clips not ready."},
      {"500 with its own error", {.Status = 500, .Body = R"({"error": "Database down."})"}, false, false, 500, "",
       "Database down."},
      {"400 with ok true is still an error", {.Status = 400, .Body = R"({"ok": true})"}, false, false, 400, "",
       "Torvan returned HTTP 400"},
  };
  auto client = Make(GuestTokens(), true);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string path = "/case/" + std::to_string(i);
    svc.Answer("GET", path, {c.reply});
    json got;
    Error err = client->Call({}, "GET", path, {}, nullptr, c.withTarget ? ReplyTarget(&got) : ReplyTarget());
    if (c.ok) {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
      if (c.withTarget) {
        EXPECT_EQ(got.value("value", 0), 7) << c.name;
      }
      continue;
    }
    ASSERT_TRUE(err) << c.name;
    if (!c.prefix.empty()) {
      EXPECT_EQ(err.Message().rfind(c.prefix, 0), 0u) << c.name << ": " << err.Message();
      EXPECT_EQ(As<APIError>(err), nullptr) << c.name;
      continue;
    }
    const APIError* api = As<APIError>(err);
    ASSERT_NE(api, nullptr) << c.name << ": " << err.Message();
    EXPECT_EQ(api->Status, c.status) << c.name;
    EXPECT_EQ(api->Code, c.code) << c.name;
    EXPECT_EQ(err.Message(), c.text) << c.name;
  }
  // One request per case: the redirect was not followed, nothing was retried.
  EXPECT_EQ(svc.RequestCount(), cases.size());
  EXPECT_NE(client->Tokens(), nullptr);
}

struct Typed {
  int value = 0;
};
void from_json(const json& j, Typed& t) { j.at("value").get_to(t.value); }

TEST_F(ServiceTest, TargetsOfOwnTypesAreDecoded) {
  svc.Answer("GET", "/typed", {Reply{.Body = R"({"value": 42, "other": true})"}, Reply{.Body = R"({"other": 1})"}});
  auto client = Make(GuestTokens(), true);
  Typed t;
  ASSERT_FALSE(client->Call({}, "GET", "/typed", {}, nullptr, &t));
  EXPECT_EQ(t.value, 42);
  Error err = client->Call({}, "GET", "/typed", {}, nullptr, &t);
  EXPECT_EQ(err.Message().rfind("Torvan sent an unexpected reply: ", 0), 0u) << err.Message();
}

TEST_F(ServiceTest, HeadersPresentAndAbsent) {
  struct Case {
    std::string name, method;
    bool body, token;
  };
  auto withToken = Make(GuestTokens("tok-123"), true);
  auto anonymous = Make(nullptr, true);
  const std::vector<Case> cases = {
      {"GET, no body, no token", "GET", false, false},
      {"POST, no body, no token", "POST", false, false},
      {"POST with body and token", "POST", true, true},
      {"GET with token", "GET", false, true},
      {"PATCH with body, no token", "PATCH", true, false},
  };
  svc.HandleAll([](const Request&) { return Reply{.Body = "{}"}; });
  const json body = {{"a", 1}};
  for (const Case& c : cases) {
    size_t before = svc.RequestCount();
    Error err = c.token ? withToken->raw({}, c.method, "/h", {}, c.body ? &body : nullptr, "tok-123")
                        : anonymous->raw({}, c.method, "/h", {}, c.body ? &body : nullptr, "");
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    ASSERT_EQ(svc.RequestCount(), before + 1);
    Request r = svc.Requests().back();
    EXPECT_EQ(r.Method, c.method) << c.name;
    EXPECT_EQ(r.Header("Accept"), "application/json") << c.name;
    EXPECT_EQ(r.Header("User-Agent"), "TorvanClipmere/1.1.0") << c.name;
    EXPECT_EQ(r.Header("Origin"), "https://api.torvan.com") << c.name;
    EXPECT_EQ(r.Header("Host"), "api.torvan.com") << c.name;
    EXPECT_FALSE(r.HasHeader("Expect")) << c.name;
    if (c.body) {
      EXPECT_EQ(r.Header("Content-Type"), "application/json") << c.name;
      EXPECT_EQ(json::parse(r.Body), body) << c.name;
    } else {
      EXPECT_FALSE(r.HasHeader("Content-Type")) << c.name << ": " << r.Header("Content-Type");
      EXPECT_EQ(r.Body, "") << c.name;
    }
    if (c.token) {
      EXPECT_EQ(r.Header("Authorization"), "Bearer tok-123") << c.name;
      EXPECT_EQ(r.Header("X-Torvan-Desktop-Authorization"), "Bearer tok-123") << c.name;
    } else {
      EXPECT_FALSE(r.HasHeader("Authorization")) << c.name;
      EXPECT_FALSE(r.HasHeader("X-Torvan-Desktop-Authorization")) << c.name;
    }
  }
}

TEST_F(ServiceTest, QueryIsSortedAndFormEncoded) {
  struct Case {
    Query query;
    std::string target;
  };
  const std::vector<Case> cases = {
      {{}, "/q"},
      {{{"prod_id", {"5"}}, {"action", {"state"}}}, "/q?action=state&prod_id=5"},
      {{{"b", {"x y", "a&b=c"}}, {"a", {"é/?"}}}, "/q?a=%C3%A9%2F%3F&b=x+y&b=a%26b%3Dc"},
      {{{"k", {"-_.~"}}}, "/q?k=-_.~"},
  };
  svc.HandleAll([](const Request&) { return Reply{.Body = "{}"}; });
  auto client = Make(GuestTokens(), true);
  for (const Case& c : cases) {
    ASSERT_FALSE(client->Call({}, "GET", "/q", c.query, nullptr));
    EXPECT_EQ(svc.Requests().back().Target, c.target);
  }
  EXPECT_EQ(svc.Requests()[2].Param("a"), "é/?");
}

TEST_F(ServiceTest, GuestRejectedTokenSignsOutWithoutASecondRequest) {
  svc.Answer("GET", "/api/guest_dedud_cut.php", {Reply{.Status = 401, .Body = R"({"error": "Bad token."})"}});
  auto client = Make(GuestTokens(), true);
  Error err = client->Call({}, "GET", "/api/guest_dedud_cut.php", {{"action", {"state"}}}, nullptr);
  EXPECT_EQ(err, ErrSignedOut());
  EXPECT_EQ(client->Tokens(), nullptr);
  ASSERT_EQ(Fired().size(), 1u);
  EXPECT_EQ(Fired()[0], nullptr);
  EXPECT_EQ(svc.RequestCount(), 1u);

  // Signed out now: the next call sends nothing and fires nothing.
  EXPECT_EQ(client->Call({}, "GET", "/api/guest_dedud_cut.php", {}, nullptr), ErrSignedOut());
  EXPECT_EQ(svc.RequestCount(), 1u);
  EXPECT_EQ(Fired().size(), 1u);
}

// A sign-in made while a request with the old token was on its way: the
// old token's 401 must not drop the new tokens; the call goes again with them.
TEST_F(ServiceTest, A401ForTokensNoLongerHeldKeepsTheNewOnes) {
  for (const bool guest : {true, false}) {
    SCOPED_TRACE(guest ? "guest" : "account");
    FakeService own;
    const TokensPtr old = guest ? GuestTokens("old-token") : AccountTokens("old-token", "old-refresh");
    const TokensPtr fresh = guest ? GuestTokens("new-token") : AccountTokens("new-token", "new-refresh");
    auto client = Make(old, guest);
    client->HTTP = own.Settings();
    client->Site = own.Origin();
    std::atomic<int> renewals = 0;
    own.HandleAll([&](const Request& r) {
      if (r.Path == "/api/desktop_app.php") {
        ++renewals;
        return Reply{.Status = 401, .Body = R"({"error": "No."})"};
      }
      if (r.Header("Authorization") == "Bearer old-token") {
        client->SetTokens(fresh);  // the user signed in meanwhile
        return Reply{.Status = 401, .Body = R"({"error": "Expired."})"};
      }
      return Reply{.Body = R"({"ok": true})"};
    });
    Error err = client->Call({}, "GET", "/api/guest_dedud_cut.php", {{"action", {"state"}}}, nullptr);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(client->Tokens(), fresh);
    ASSERT_EQ(own.RequestCount(), 2u);
    EXPECT_EQ(own.Requests()[1].Header("Authorization"), "Bearer new-token");
    EXPECT_EQ(renewals, 0);
    EXPECT_EQ(Fired().back(), fresh);  // never cleared
    {
      std::lock_guard lock(mu);
      fired.clear();
    }
  }
}

TEST_F(ServiceTest, GuestTokenIsUsedWithoutExpiryTest) {
  svc.HandleAll([](const Request&) { return Reply{.Body = "{}"}; });
  auto expired = std::make_shared<const Tokens>(
      Tokens{.Access = "g", .AccessExpires = std::chrono::system_clock::now() - std::chrono::hours(1)});
  auto client = Make(expired, true);
  ASSERT_FALSE(client->Call({}, "GET", "/x", {}, nullptr));
  EXPECT_EQ(svc.Requests().back().Header("Authorization"), "Bearer g");
  EXPECT_TRUE(Fired().empty());
}

TEST_F(ServiceTest, AccountRejectedTwiceAfterRenewalReturnsTheSecondError) {
  svc.Answer("POST", "/api/prod_dedud_cut.php",
             {Reply{.Status = 401, .Body = R"({"error": "Expired."})"},
              Reply{.Status = 401, .Body = R"({"error": "Still no.", "code": "auth"})"}});
  svc.Answer("POST", "/api/desktop_app.php",
             {Reply{.Body = R"({"access_token": "new-access", "refresh_token": "new-refresh", "expires_in": 3600,
                               "user": {"name": "Ann B", "email": "ann@example.com"}})"}});
  auto client = Make(AccountTokens("old-access", "old-refresh"), false);
  json body = {{"x", 1}};
  Error err = client->Call({}, "POST", "/api/prod_dedud_cut.php", {{"action", {"start"}}}, &body);
  const APIError* api = As<APIError>(err);
  ASSERT_NE(api, nullptr) << err.Message();
  EXPECT_EQ(api->Status, 401);
  EXPECT_EQ(api->Code, "auth");
  EXPECT_EQ(err.Message(), "Still no.");

  auto seen = svc.Requests();
  ASSERT_EQ(seen.size(), 3u);  // call, renewal, call; no second renewal
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer old-access");
  EXPECT_EQ(seen[1].Path, "/api/desktop_app.php");
  EXPECT_EQ(seen[1].Target, "/api/desktop_app.php?action=token");
  EXPECT_EQ(seen[1].Method, "POST");
  EXPECT_FALSE(seen[1].HasHeader("Authorization"));
  EXPECT_FALSE(seen[1].HasHeader("X-Torvan-Desktop-Authorization"));
  EXPECT_EQ(json::parse(seen[1].Body), (json{{"client_id", "torvan-clipmere"},
                                             {"grant_type", "refresh_token"},
                                             {"refresh_token", "old-refresh"}}));
  EXPECT_EQ(seen[2].Header("Authorization"), "Bearer new-access");
  EXPECT_EQ(seen[2].Header("X-Torvan-Desktop-Authorization"), "Bearer new-access");
  EXPECT_EQ(seen[2].Body, seen[0].Body);

  // The renewal installed the new tokens (and told about it), and the second
  // 401 did not clear them.
  auto now = client->Tokens();
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->Access, "new-access");
  EXPECT_EQ(now->Refresh, "new-refresh");
  EXPECT_EQ(now->UserName, "Ann B");
  EXPECT_EQ(now->UserEmail, "ann@example.com");
  EXPECT_GT(now->AccessExpires, std::chrono::system_clock::now() + std::chrono::minutes(58));
  EXPECT_LE(now->AccessExpires, std::chrono::system_clock::now() + std::chrono::minutes(59));
  ASSERT_EQ(Fired().size(), 1u);
  EXPECT_EQ(Fired()[0], now);
}

TEST_F(ServiceTest, AccountRenewalOutcomes) {
  struct Case {
    std::string name;
    Reply tokenReply;
    bool signedOut;    // tokens cleared and ErrSignedOut returned
    std::string text;  // otherwise the error text
  };
  const std::vector<Case> cases = {
      {"refused with 400", {.Status = 400, .Body = R"({"error": "invalid_grant"})"}, true, ""},
      {"refused with 401", {.Status = 401}, true, ""},
      {"service down", {.Status = 503}, false, "Torvan had a problem (HTTP 503). Try again shortly."},
      {"forbidden", {.Status = 403, .Body = R"({"error": "No."})"}, false, "No."},
      {"redirected", {.Status = 302}, false, "Torvan redirected the request unexpectedly — sign in again"},
      {"reply not an object", {.Body = "[1, 2]"}, false, "Torvan sent an unexpected reply: "},
  };
  for (const Case& c : cases) {
    FakeService own;
    own.Answer("POST", "/api/desktop_app.php", {c.tokenReply});
    own.Answer("GET", "/api/x", {Reply{.Status = 401}});
    auto tokens = AccountTokens("a", "r");
    auto client = NewClient(own.Origin(), tokens);
    client->HTTP = own.Settings();
    int fired = 0;
    client->OnTokens = [&](TokensPtr) { ++fired; };
    Error err = client->Call({}, "GET", "/api/x", {}, nullptr);
    EXPECT_EQ(own.RequestCount(), 2u) << c.name;  // the call and the renewal, no retry
    if (c.signedOut) {
      EXPECT_EQ(err, ErrSignedOut()) << c.name << ": " << err.Message();
      EXPECT_EQ(client->Tokens(), nullptr) << c.name;
      EXPECT_EQ(fired, 1) << c.name;
    } else {
      EXPECT_EQ(err.Message().rfind(c.text, 0), 0u) << c.name << ": " << err.Message();
      EXPECT_EQ(client->Tokens(), tokens) << c.name;
      EXPECT_EQ(fired, 0) << c.name;
    }
  }
}

TEST_F(ServiceTest, ExpiredAccountTokenIsRenewedBeforeTheCall) {
  svc.Answer("POST", "/api/desktop_app.php", {Reply{.Body = R"({"access_token": "fresh", "expires_in": 3600})"}});
  svc.HandleAll([](const Request&) { return Reply{.Body = "{}"}; });
  struct Case {
    std::string name;
    TokensPtr tokens;
    size_t requests;
    std::string used;
  };
  const std::vector<Case> cases = {
      {"valid", AccountTokens("still-good", "r"), 1, "still-good"},
      {"expired", AccountTokens("stale", "r", -std::chrono::minutes(1)), 2, "fresh"},
      {"empty access", AccountTokens("", "r"), 2, "fresh"},
  };
  for (const Case& c : cases) {
    size_t before = svc.RequestCount();
    auto client = Make(c.tokens, false);
    ASSERT_FALSE(client->Call({}, "GET", "/api/y", {}, nullptr)) << c.name;
    auto seen = svc.Requests();
    EXPECT_EQ(seen.size() - before, c.requests) << c.name;
    EXPECT_EQ(seen.back().Header("Authorization"), "Bearer " + c.used) << c.name;
  }
}

TEST_F(ServiceTest, WithoutCredentialsNothingIsSent) {
  struct Case {
    std::string name;
    TokensPtr tokens;
    bool guest;
  };
  const std::vector<Case> cases = {
      {"guest without tokens", nullptr, true},
      {"account without tokens", nullptr, false},
      {"account, expired, no refresh token", AccountTokens("a", "", -std::chrono::minutes(1)), false},
  };
  for (const Case& c : cases) {
    auto client = Make(c.tokens, c.guest);
    EXPECT_EQ(client->Call({}, "GET", "/api/x", {}, nullptr), ErrSignedOut()) << c.name;
    EXPECT_EQ(client->Tokens(), c.tokens) << c.name;
  }
  EXPECT_EQ(svc.RequestCount(), 0u);
  EXPECT_TRUE(Fired().empty());
}

TEST_F(ServiceTest, WrappersBuildPathQueryAndBody) {
  svc.HandleAll([](const Request&) {
    return Reply{.Body = R"({"session_uuid": "s-1", "asset_id": 11, "version_id": 12,
                             "upload_endpoint": "https://up.torvan.com/files", "upload_token": "ut",
                             "direct_tus_location": "", "upload_expires_at": "2030-01-01T00:00:00Z"})"};
  });
  for (bool guest : {false, true}) {
    auto client = Make(AccountTokens("a", "r"), guest);
    const std::string mediaPath = guest ? "/api/guest_dedud_cut.php" : "/api/prod_media.php";
    const std::string cutPath = guest ? "/api/guest_dedud_cut.php" : "/api/prod_dedud_cut.php";

    json body = {{"source_id", "abc"}, {"prod_id", "wrong"}};
    auto r = client->Reserve({}, 77, body);
    ASSERT_TRUE(r.Ok()) << r.Err().Message();
    EXPECT_EQ(*r, (Reservation{"s-1", 11, 12, "https://up.torvan.com/files", "ut", "", "2030-01-01T00:00:00Z"}));
    EXPECT_EQ(body["prod_id"], 77);  // the caller's dictionary is changed
    Request seen = svc.Requests().back();
    EXPECT_EQ(seen.Method, "POST");
    EXPECT_EQ(seen.Target, mediaPath + "?action=create_upload&prod_id=77");
    EXPECT_EQ(json::parse(seen.Body), (json{{"source_id", "abc"}, {"prod_id", 77}}));

    json mark = {{"session_uuid", "s-1"}};
    ASSERT_FALSE(client->media({}, "mark_uploaded", 77, mark));
    seen = svc.Requests().back();
    EXPECT_EQ(seen.Target, mediaPath + "?action=mark_uploaded&prod_id=77");
    EXPECT_EQ(json::parse(seen.Body), (json{{"session_uuid", "s-1"}, {"prod_id", 77}}));

    json meta = {{"camera", "X"}};
    ASSERT_FALSE(client->SourceMeta({}, 5, meta));
    seen = svc.Requests().back();
    EXPECT_EQ(seen.Method, "POST");
    EXPECT_EQ(seen.Target, cutPath + "?action=source_meta&prod_id=5");
    EXPECT_EQ(json::parse(seen.Body), (json{{"camera", "X"}, {"prod_id", 5}}));

    json state;
    ASSERT_FALSE(client->rc({}, "GET", "state", 5, nullptr, &state));
    seen = svc.Requests().back();
    EXPECT_EQ(seen.Method, "GET");
    EXPECT_EQ(seen.Target, cutPath + "?action=state&prod_id=5");
    EXPECT_EQ(seen.Body, "");
    EXPECT_FALSE(seen.HasHeader("Content-Type"));
    EXPECT_EQ(state["session_uuid"], "s-1");

    json start = {{"brief", {{"kind", "wedding"}}}};
    ASSERT_FALSE(client->rc({}, "POST", "start", 5, &start));
    seen = svc.Requests().back();
    EXPECT_EQ(seen.Target, cutPath + "?action=start&prod_id=5");
    EXPECT_EQ(json::parse(seen.Body), (json{{"brief", {{"kind", "wedding"}}}, {"prod_id", 5}}));
  }
}

TEST_F(ServiceTest, ReservationOfWrongTypesIsAnUnexpectedReply) {
  svc.Answer("POST", "/api/prod_media.php", {Reply{.Body = R"({"session_uuid": "s", "asset_id": "eleven"})"}});
  auto client = Make(AccountTokens("a", "r"), false);
  json body = json::object();
  auto r = client->Reserve({}, 1, body);
  ASSERT_FALSE(r.Ok());
  EXPECT_EQ(r.Err().Message(), "Torvan sent an unexpected reply: \"asset_id\" is not an integer");
}

TEST_F(ServiceTest, BodyThatCannotBeEncodedIsNotSent) {
  auto client = Make(GuestTokens(), true);
  json body = {{"name", std::string("\xff\xfe bad")}};
  Error err = client->Call({}, "POST", "/x", {}, &body);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("UTF-8"), std::string::npos) << err.Message();
  EXPECT_EQ(svc.RequestCount(), 0u);
}

TEST_F(ServiceTest, OnTokensRunsOutsideTheLock) {
  auto client = Make(GuestTokens(), true);
  TokensPtr seenInside;
  bool called = false;
  // Reading the tokens from inside the callback would deadlock if the lock
  // were still held.
  client->OnTokens = [&](TokensPtr t) {
    called = true;
    seenInside = client->Tokens();
    EXPECT_EQ(seenInside, t);
  };
  auto next = GuestTokens("next");
  client->SetTokens(next);
  EXPECT_TRUE(called);
  EXPECT_EQ(seenInside, next);
}

TEST_F(ServiceTest, SharedClientAcrossThreads) {
  // Calls on several threads while another keeps replacing the tokens: each
  // request carries a whole token of some installed record.
  svc.HandleAll([](const Request&) { return Reply{.Body = "{}"}; });
  auto client = Make(GuestTokens("t0"), true);
  std::atomic<bool> done{false};
  std::jthread changer([&] {
    for (int i = 1; !done; ++i) {
      client->SetTokens(GuestTokens("t" + std::to_string(i % 50)));
      std::this_thread::yield();
    }
  });
  std::vector<std::jthread> callers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        if (client->Call({}, "GET", "/x", {}, nullptr)) ++failures;
      }
    });
  }
  callers.clear();
  done = true;
  changer.join();
  EXPECT_EQ(failures, 0);
  auto seen = svc.Requests();
  ASSERT_EQ(seen.size(), 40u);
  for (const auto& r : seen) {
    std::string auth = r.Header("Authorization");
    ASSERT_EQ(auth.rfind("Bearer t", 0), 0u) << auth;
    int n = std::stoi(auth.substr(8));
    EXPECT_TRUE(n >= 0 && n < 50) << auth;
  }
}

}  // namespace
}  // namespace torvan
