// The client's rules that need no network: origins, tokens from a token
// reply, error texts and random identifiers.
#include <gtest/gtest.h>

#include <set>

#include "core/service/client.h"
#include "core/store/site.h"

namespace torvan {
namespace {

using nlohmann::json;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(NewClient, StripsEveryTrailingSlashAndStartsPlain) {
  struct Case {
    std::string origin, site;
  };
  for (const Case& c : std::vector<Case>{
           {"https://torvan.com//", "https://torvan.com"},
           {"https://torvan.com/", "https://torvan.com"},
           {"https://torvan.com", "https://torvan.com"},
           {"https://torvan.com/base///", "https://torvan.com/base"},
       }) {
    auto tokens = std::make_shared<const Tokens>(Tokens{.Access = "a"});
    auto client = NewClient(c.origin, tokens);
    EXPECT_EQ(client->Site, c.site) << c.origin;
    // Two pointers are compared here, so the client has to hand out the very object it was given,
    // not an equal copy.
    EXPECT_EQ(client->Tokens(), tokens);
    EXPECT_FALSE(client->Guest);
    EXPECT_FALSE(static_cast<bool>(client->OnTokens));
    EXPECT_EQ(client->HTTP.Timeout, seconds(60));
    // Production trusts only the system's certificates and resolves names as
    // usual: the test hooks are empty.
    EXPECT_TRUE(client->HTTP.CAFile.empty());
    EXPECT_TRUE(client->HTTP.ConnectTo.empty());
  }
  // A client can be made without tokens and then reports a null pointer, not an empty token
  // object.
  EXPECT_EQ(NewClient("https://torvan.com", nullptr)->Tokens(), nullptr);
}

TEST(AllowedSite, AcceptsOnlyHttpsOriginsOfTheDomain) {
  // The table below is spelled out for this one domain, so the test stops here if the constant
  // changes.
  ASSERT_EQ(kServiceDomain, "torvan.com");
  struct Case {
    std::string text;
    bool allowed;
  };
  // Letter case and blanks around the text do not matter, and a single slash may follow the host.
  // A port, user, path, query or fragment is refused even on the right host, and so is ":443",
  // although it is the default port for https.
  for (const Case& c : std::vector<Case>{
           {"https://torvan.com", true},
           {"https://torvan.com/", true},
           {"https://api.torvan.com", true},
           {"https://a.b.torvan.com/", true},
           {"  \tHTTPS://STAGING.TORVAN.COM \n", true},  // upper case, surrounded by blanks
           {kDefaultSite, true},
           {"http://torvan.com", false},
           {"https://torvan.com:443", false},
           {"https://torvan.com:8443", false},
           {"https://torvan.com:", false},
           {"https://user@torvan.com", false},
           {"https://user:pw@torvan.com", false},
           {"https://torvan.com/api", false},
           {"https://torvan.com//", false},
           {"https://torvan.com?x=1", false},
           {"https://torvan.com/?", false},
           {"https://torvan.com#top", false},
           {"https://eviltorvan.com", false},  // ends in the letters, no dot before them
           {"https://torvan.com.evil.net", false},
           {"https://evil.net/.torvan.com", false},
           {"https://evil.net?.torvan.com", false},
           {"https://evil.net\\.torvan.com", false},
           {"https://torvan.co", false},
           {"ftp://torvan.com", false},
           {"torvan.com", false},
           {"//torvan.com", false},
           {"https:torvan.com", false},
           {"https://", false},
           {"", false},
           {"https://tor van.com", false},
       }) {
    EXPECT_EQ(AllowedSite(c.text), c.allowed) << "'" << c.text << "'";
  }
}

TEST(Client, OriginIsSchemeAndHostOfTheSite) {
  struct Case {
    std::string site, origin;
  };
  // The port belongs to the origin and stays, while the user and the path are dropped and the
  // scheme comes out in lower case. Text without a scheme and host comes back unchanged, and so
  // does the empty string.
  for (const Case& c : std::vector<Case>{
           {"https://torvan.com", "https://torvan.com"},
           {"https://api.torvan.com/base/path", "https://api.torvan.com"},
           {"https://api.torvan.com:8443/x", "https://api.torvan.com:8443"},
           {"HTTPS://user@api.torvan.com", "https://api.torvan.com"},
           {"not a url", "not a url"},
           {"", ""},
       }) {
    Client client(c.site, nullptr);
    EXPECT_EQ(client.Origin(), c.origin) << c.site;
  }
}

TEST(Client, RouteSendsGuestsToTheGuestEndpoint) {
  Client client("https://torvan.com", nullptr);
  EXPECT_EQ(client.route("/api/prod_media.php"), "/api/prod_media.php");
  // The flag is set on a client already in use: the same path that came back unchanged above is
  // now replaced, so route() looks at Guest on each call.
  client.Guest = true;
  EXPECT_EQ(client.route("/api/prod_media.php"), "/api/guest_dedud_cut.php");
  EXPECT_EQ(client.route("/api/prod_dedud_cut.php"), "/api/guest_dedud_cut.php");
}

TEST(Errors, APIErrorTextAndSignedOutIdentity) {
  struct Case {
    int status;
    std::string text, want;
  };
  // The status makes up the message only when the text is empty, even for a 200. With a text
  // given, the message is that text alone, without the status.
  for (const Case& c : std::vector<Case>{
           {404, "", "Torvan returned HTTP 404"},
           {200, "", "Torvan returned HTTP 200"},
           {400, "That code was used up.", "That code was used up."},
       }) {
    Error err = MakeError<APIError>(c.status, "code", c.text);
    EXPECT_EQ(err.Message(), c.want);
    // The typed error must still be found beneath the added context. The check is an ASSERT
    // because the next line dereferences the result.
    ASSERT_NE(As<APIError>(Wrap(err, "context")), nullptr);
    EXPECT_EQ(As<APIError>(Wrap(err, "context"))->Status, c.status);
  }
  EXPECT_EQ(ErrSignedOut().Message(), "you are signed out of Torvan — sign in again");
  // Wrapping changes the message but not the identity, so callers can add context and still test
  // for the signed-out error.
  EXPECT_TRUE(Is(Wrap(ErrSignedOut(), "loading the order"), ErrSignedOut()));
  // Same text, different error: identity, not text, decides.
  EXPECT_FALSE(Is(NewError(ErrSignedOut().Message()), ErrSignedOut()));
}

TEST(TokensFromResponse, TakesWhatTheReplyGivesAndKeepsTheRest) {
  // One fixed time goes both into the function and into the expected values, so expiries can be
  // compared exactly and not within a tolerance.
  const auto now = std::chrono::system_clock::now();
  const Tokens old{
      .Access = "old-access",
      .Refresh = "old-refresh",
      .AccessExpires = now + hours(5),
      .RefreshExpires = now + hours(50),
      .UserName = "Old Name",
      .UserEmail = "old@example.com",
  };
  struct Case {
    std::string name;
    json reply;
    Tokens want;
  };
  // Starts from the old tokens and applies just the named changes, so a case also fails when a
  // field it does not mention is altered.
  auto with = [&](auto change) {
    Tokens t = old;
    change(t);
    return t;
  };
  // Missing fields are not all treated alike. A missing expiry or user keeps the old value, but a
  // missing refresh token becomes empty. A user object replaces both name and email, and a part
  // that is absent or not a string becomes empty.
  const std::vector<Case> cases = {
      {"full reply",
       json{{"access_token", "A"},
            {"refresh_token", "R"},
            {"expires_in", 3600},
            {"refresh_expires_in", 86400},
            {"user", {{"name", "Ann"}, {"email", "ann@example.com"}}}},
       Tokens{"A", "R", now + minutes(59), now + hours(24), "Ann", "ann@example.com"}},
      {"no expiry keeps the old one",
       json{{"access_token", "A"}, {"refresh_token", "R"}},
       with([](Tokens& t) { t.Access = "A"; t.Refresh = "R"; })},
      {"no refresh token empties it",
       json{{"access_token", "A"}, {"expires_in", 3600}},
       with([&](Tokens& t) { t.Access = "A"; t.Refresh = ""; t.AccessExpires = now + minutes(59); })},
      {"fraction of a second dropped",
       json{{"access_token", "A"}, {"refresh_token", "R"}, {"expires_in", 3600.9}, {"refresh_expires_in", 10.99}},
       with([&](Tokens& t) {
         t.Access = "A";
         t.Refresh = "R";
         // The access token is counted as expired a minute early: 3600.9 is cut to 3600 s, less 60
         // s gives 3540 s, or 59 minutes.
         t.AccessExpires = now + minutes(59);
         // The refresh expiry has no such margin: 10.99 is cut to 10 s and used in full.
         t.RefreshExpires = now + seconds(10);
       })},
      {"expiry given as text is not a number",
       json{{"access_token", "A"}, {"refresh_token", "R"}, {"expires_in", "3600"}},
       with([](Tokens& t) { t.Access = "A"; t.Refresh = "R"; })},
      {"tokens of another type count as empty",
       json{{"access_token", 12}, {"refresh_token", nullptr}},
       with([](Tokens& t) { t.Access = ""; t.Refresh = ""; })},
      {"user without strings",
       json{{"access_token", "A"}, {"refresh_token", "R"}, {"user", {{"name", 5}}}},
       with([](Tokens& t) { t.Access = "A"; t.Refresh = "R"; t.UserName = ""; t.UserEmail = ""; })},
      {"user that is not an object keeps the old names",
       json{{"access_token", "A"}, {"refresh_token", "R"}, {"user", "Ann"}},
       with([](Tokens& t) { t.Access = "A"; t.Refresh = "R"; })},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tokensFromResponse(c.reply, &old, now), c.want) << c.name;
  }

  // Without old tokens, whatever the reply leaves out stays at its default. The lifetime of 120 s
  // less the 60 s margin leaves 60 s.
  Tokens fresh = tokensFromResponse(json{{"access_token", "A"}, {"expires_in", 120}}, nullptr, now);
  EXPECT_EQ(fresh, (Tokens{.Access = "A", .AccessExpires = now + seconds(60)}));
}

TEST(TokensFromResponse, AbsurdLifetimesStayWithinACentury) {
  const auto now = std::chrono::system_clock::now();
  // These lifetimes would overflow if converted or added to the clock unchecked: two doubles far
  // beyond any 64-bit integer, the largest unsigned 64-bit value, and a number next to the
  // smallest signed one.
  for (const json& n : {json(1e300), json(-1e300), json(18446744073709551615ull), json(-9223372036854775807ll)}) {
    Tokens t = tokensFromResponse(json{{"access_token", "A"}, {"expires_in", n}, {"refresh_expires_in", n}}, nullptr,
                                  now);
    // An upper bound for a century: 100 years of 366 days and one more day, 36601 days in all. It
    // holds in both directions, as negative lifetimes are tried too.
    const auto century = hours(24 * 366 * 100 + 24);
    EXPECT_LE(t.AccessExpires, now + century) << n;
    EXPECT_GE(t.AccessExpires, now - century) << n;
    EXPECT_LE(t.RefreshExpires, now + century) << n;
    EXPECT_GE(t.RefreshExpires, now - century) << n;
  }
}

TEST(RandomURLSafe, UnpaddedBase64URLOfFreshBytes) {
  struct Case {
    std::size_t bytes, chars;
  };
  // Each character carries 6 bits and no "=" is added, so the length is the bit count divided by
  // 6, rounded up: 32 bytes are 256 bits, which take 43 characters.
  for (const Case& c : std::vector<Case>{{0, 0}, {1, 2}, {2, 3}, {3, 4}, {9, 12}, {32, 43}}) {
    std::string s = randomURLSafe(c.bytes);
    EXPECT_EQ(s.size(), c.chars) << c.bytes;
    EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << s;
  }
  std::set<std::string> seen;
  std::set<char> chars;
  for (int i = 0; i < 200; ++i) {
    // Nine bytes are 72 bits, exactly 12 characters with no bits left over, so each position can
    // take all 64 values. With 200 rounds that makes the 2400 characters counted below.
    std::string s = randomURLSafe(9);
    seen.insert(s);
    chars.insert(s.begin(), s.end());
  }
  // Among 200 random values of 72 bits a repeat is practically impossible, so one would mean that
  // the bytes are not fresh.
  EXPECT_EQ(seen.size(), 200u);
  // 2400 characters drawn from 64: every one of them shows up, '-' and '_' too.
  EXPECT_EQ(chars.size(), 64u);
}

}  // namespace
}  // namespace torvan
