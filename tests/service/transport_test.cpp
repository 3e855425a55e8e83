// The transport's refusals and limits: certificates, host names, plain HTTP,
// the reply size cap, time-out and cancellation.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/base/cancel.h"
#include "core/service/client.h"
#include "core/service/http.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

using nlohmann::json;
using test::FakeService;
using test::Reply;
using test::Request;

// Pins down how a client call ends when the transfer goes wrong, using real connections to a fake
// service. Failures before a usable reply are reported as Torvan being unreachable, with the
// libcurl code or the cancellation kept inside the error. Once the head of a reply has arrived,
// its status counts even if the body was cut, unless the call was cancelled. Many tests also check
// the request count, to show that nothing was sent or repeated, and that the tokens survive a
// transport failure.
constexpr size_t kCap = 8u << 20;

TokensPtr GuestTokens() { return std::make_shared<const Tokens>(Tokens{.Access = "secret-guest-token"}); }

// The settings are the client's own, so a test can change the certificates or the time-out after
// this without touching the service.
std::shared_ptr<Client> ClientFor(const FakeService& svc) {
  auto c = NewClient(svc.Origin(), GuestTokens());
  c->HTTP = svc.Settings();
  c->Guest = true;
  return c;
}

// Looks only at the start of the message. The cause stays inside the error, so a cancelled call
// can be both unreachable and ErrCancelled.
bool Unreachable(const Error& err) { return err.Message().rfind("could not reach Torvan: ", 0) == 0; }

TEST(Transport, RefusesWhatItCannotTrust) {
  test::TempDir dir;
  test::WriteUnrelatedCA(dir / "other-ca.pem");
  struct Case {
    std::string name;
    std::function<void(Client&, const FakeService&)> change;
  };
  // Each change breaks one link of the check: a CA that did not sign the server's certificate, no
  // CA file at all, or a name the certificate does not cover. In the last, ConnectTo still leads
  // to the fake service, so the name is what fails and not the connection.
  const std::vector<Case> cases = {
      {"unknown certificate authority",
       [&](Client& c, const FakeService&) { c.HTTP.CAFile = (dir / "other-ca.pem").string(); }},
      {"only the system's certificates", [](Client& c, const FakeService&) { c.HTTP.CAFile.clear(); }},
      {"wrong host name",
       [](Client& c, const FakeService& svc) {
         c.Site = "https://files.torvan.com";
         c.HTTP.ConnectTo = {svc.ConnectTo("files.torvan.com")};
       }},
  };
  for (const Case& c : cases) {
    // A new service for each case starts the request count at 0, so the working call makes it 1
    // and the failing one must leave it there.
    FakeService svc;
    svc.HandleAll([](const Request&) { return Reply{.Body = "{}"}; });
    auto client = ClientFor(svc);
    // The unchanged client gets through: the case alone makes it fail.
    ASSERT_FALSE(client->Call({}, "GET", "/x", {}, nullptr)) << c.name;
    ASSERT_EQ(svc.RequestCount(), 1u);

    c.change(*client, svc);
    Error err = client->Call({}, "GET", "/x", {}, nullptr);
    EXPECT_TRUE(Unreachable(err)) << c.name << ": " << err.Message();
    const auto* transfer = As<http::TransferError>(err);
    ASSERT_NE(transfer, nullptr) << c.name;
    // libcurl has a separate code for a CA store it cannot load, which may come up instead where
    // the system has no certificates.
    EXPECT_TRUE(transfer->Code == CURLE_PEER_FAILED_VERIFICATION || transfer->Code == CURLE_SSL_CACERT_BADFILE)
        << c.name << ": " << err.Message();
    EXPECT_EQ(svc.RequestCount(), 1u) << c.name;  // no request reached the server
    // A failed connection says nothing about the token, so the guest stays signed in, unlike after
    // a 401.
    EXPECT_NE(client->Tokens(), nullptr) << c.name;
  }
}

TEST(Transport, PlainHTTPOriginIsRefusedBeforeAnythingIsSent) {
  FakeService plain(test::FakeServiceOptions{.PlainHTTP = true});
  plain.HandleAll([](const Request&) { return Reply{.Body = "{}"}; });
  auto client = NewClient(plain.Origin(), GuestTokens());
  client->HTTP = plain.Settings();
  client->Guest = true;
  // Makes sure the client kept the plain origin; otherwise the refusal below would prove nothing.
  ASSERT_EQ(client->Site.rfind("http://", 0), 0u);
  Error err = client->Call({}, "GET", "/api/guest_dedud_cut.php", {{"action", {"state"}}}, nullptr);
  EXPECT_TRUE(Unreachable(err)) << err.Message();
  ASSERT_NE(As<http::TransferError>(err), nullptr);
  // This is libcurl's code for a scheme the transfer does not allow, so the refusal comes before
  // any connection is made.
  EXPECT_EQ(As<http::TransferError>(err)->Code, CURLE_UNSUPPORTED_PROTOCOL);
  // The bearer token never went out in the clear.
  EXPECT_EQ(plain.RequestCount(), 0u);
  EXPECT_NE(client->Tokens(), nullptr);
}

// The target has a good reply waiting, so a client that followed the redirect would succeed with
// two requests. Instead the 307 itself comes back as an APIError.
TEST(Transport, RedirectIsNotFollowedEvenToTheSameService) {
  FakeService svc;
  svc.Answer("GET", "/from", {Reply{.Status = 307, .Headers = {{"Location", "https://api.torvan.com/to"}}}});
  svc.Answer("GET", "/to", {Reply{.Body = "{}"}});
  auto client = ClientFor(svc);
  Error err = client->Call({}, "GET", "/from", {}, nullptr);
  ASSERT_NE(As<APIError>(err), nullptr) << err.Message();
  EXPECT_EQ(As<APIError>(err)->Status, 307);
  EXPECT_EQ(svc.RequestCount(), 1u);
}

TEST(Transport, RepliesAreReadUpToEightMebibytes) {
  // A JSON document of exactly `size` bytes.
  auto document = [](size_t size) {
    std::string s = R"({"pad": ")";
    // The opening takes 9 bytes and the closing 2, so the padding is size - 11, or 8,388,597 for 8
    // MiB. A size under 11 would wrap round to a huge number.
    s += std::string(size - s.size() - 2, 'x');
    s += R"("})";
    return s;
  };
  struct Case {
    std::string name;
    size_t size;
    bool chunked;
    bool decodes;
  };
  // A reply with a length announces its size and a chunked one does not, so the cap has to hold in
  // both forms. The pair at 8,388,608 bytes and one byte more fixes the limit exactly.
  const std::vector<Case> cases = {
      {"exactly 8 MiB with a length", kCap, false, true},
      {"exactly 8 MiB chunked", kCap, true, true},
      {"one byte over with a length", kCap + 1, false, false},
      {"one byte over chunked", kCap + 1, true, false},
      {"9 MiB with a length", 9u << 20, false, false},
      {"9 MiB chunked", 9u << 20, true, false},
  };
  FakeService svc;
  auto client = ClientFor(svc);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // A path for each case keeps its reply apart from those of the earlier cases.
    const std::string path = "/big/" + std::to_string(i);
    svc.Answer("GET", path, {Reply{.Body = document(c.size), .Chunked = c.chunked}});
    json got;
    Error err = client->Call({}, "GET", path, {}, nullptr, &got);
    if (c.decodes) {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
      EXPECT_EQ(got["pad"].get_ref<const std::string&>().size(), c.size - 11) << c.name;
    } else {
      // What arrived is used (a read failure is no transport failure), and
      // 8 MiB of it is no whole document.
      EXPECT_EQ(err.Message().rfind("Torvan sent an unexpected reply: ", 0), 0u) << c.name << ": " << err.Message();
    }
    // Without a target the cut reply still counts as the service's success.
    EXPECT_FALSE(client->Call({}, "GET", path, {}, nullptr)) << c.name;
  }
  // An error reply over the cap keeps its status.
  svc.Answer("GET", "/big-error", {Reply{.Status = 500, .Body = std::string(9u << 20, ' '), .Chunked = true}});
  Error err = client->Call({}, "GET", "/big-error", {}, nullptr);
  ASSERT_NE(As<APIError>(err), nullptr) << err.Message();
  // The body is only spaces, so there is no error text to read, and the status alone makes the
  // APIError.
  EXPECT_EQ(As<APIError>(err)->Status, 500);
}

TEST(Transport, TimeOutIsATransportFailure) {
  FakeService svc;
  svc.Answer("GET", "/slow", {Reply{.Body = "{}", .Stall = true}});
  auto client = ClientFor(svc);
  client->HTTP.Timeout = std::chrono::milliseconds(300);
  Error err = client->Call({}, "GET", "/slow", {}, nullptr);
  EXPECT_TRUE(Unreachable(err)) << err.Message();
  ASSERT_NE(As<http::TransferError>(err), nullptr);
  EXPECT_EQ(As<http::TransferError>(err)->Code, CURLE_OPERATION_TIMEDOUT);
  // A time-out and a cancellation both end a call early, and callers must be able to tell them
  // apart.
  EXPECT_FALSE(Is(err, ErrCancelled()));
  EXPECT_NE(client->Tokens(), nullptr);
  svc.Release();
}

TEST(Transport, CancelFromAnotherThreadEndsAStalledCall) {
  struct Case {
    std::string name;
    Reply reply;
  };
  const std::vector<Case> cases = {
      {"stalled before the reply", Reply{.Body = "{}", .Stall = true}},
      // Whether or not the header block has landed yet, the cancellation
      // ends it (ReplyStandsOnlyWhenItsHeadArrivedAndNothingCancelled shows
      // the rule with the head in).
      {"stalled in the middle of the body", Reply{.Body = R"({"ok": true, "pad": "xxxx"})", .CutAfter = 5, .Stall = true}},
  };
  for (const Case& c : cases) {
    FakeService svc;
    svc.Answer("POST", "/stall", {c.reply});
    auto client = ClientFor(svc);
    std::stop_source source;
    // The thread uses `source` and `client` by reference. If an assertion leaves the test early,
    // the future's destructor waits for the thread first, as it was declared after both.
    auto result = std::async(std::launch::async, [&] {
      json body = {{"a", 1}};
      return client->Call(source.get_token(), "POST", "/stall", {}, &body);
    });
    // Waits until the service holds the request. Stopping sooner could cancel the call before it
    // was sent, which is another test's case.
    ASSERT_TRUE(svc.WaitForStalled(1)) << c.name;
    source.request_stop();
    // Far below the 60 s time-out: only the cancellation can end it this soon.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.name;
    Error err = result.get();
    EXPECT_TRUE(Is(err, ErrCancelled())) << c.name << ": " << err.Message();
    EXPECT_TRUE(Unreachable(err)) << c.name << ": " << err.Message();
    EXPECT_NE(client->Tokens(), nullptr) << c.name;
    EXPECT_EQ(svc.RequestCount(), 1u) << c.name;
  }
}

TEST(Transport, ReplyStandsOnlyWhenItsHeadArrivedAndNothingCancelled) {
  // Real transfers, read the way the client, the upload and the download
  // read theirs; the cancellation comes once body bytes flow, so the head is
  // surely in by then.
  FakeService svc;
  svc.Answer("GET", "/whole", {Reply{.Body = "0123456789"}});
  svc.Answer("GET", "/cut", {Reply{.Body = "0123456789", .CutAfter = 4}});
  svc.Answer("GET", "/stalled", {Reply{.Body = "0123456789", .CutAfter = 4, .Stall = true}});
  struct Case {
    std::string name;
    std::string path;
    bool cancelOnBody;
    bool headIn;
    bool stands;
  };
  // A reply stands when its head is complete and nothing was cancelled; an error from the transfer
  // alone does not undo it. So the cut body stands with 4 of its 10 bytes, while the stalled one,
  // just as far along, does not.
  const std::vector<Case> cases = {
      {"a whole reply", "/whole", false, true, true},
      {"a body cut short", "/cut", false, true, true},
      {"cancelled while the body flows", "/stalled", true, true, false},
      {"no connection", "", false, false, false},
  };
  for (const Case& c : cases) {
    HTTPSettings settings = svc.Settings();
    // Bounds the stalled case should the cancellation not end it.
    settings.Timeout = std::chrono::seconds(30);
    // Sends the connection to port 1 on this machine, where nothing is expected to listen, so no
    // head can arrive.
    if (c.path.empty()) settings.ConnectTo = {"api.torvan.com:443:127.0.0.1:1"};
    auto t = http::NewTransfer(settings);
    ASSERT_TRUE(t.Ok()) << c.name;
    const std::string url = svc.Origin() + c.path;
    curl_easy_setopt(t->Handle(), CURLOPT_URL, url.c_str());
    http::ReplyHead head;
    http::CollectHead(t->Handle(), &head);
    // Handed to libcurl by address, so it has to outlive Perform, as does `head`.
    struct Body {
      std::stop_source stop;
      bool cancel = false;
    } body;
    body.cancel = c.cancelOnBody;
    curl_easy_setopt(t->Handle(), CURLOPT_WRITEDATA, &body);
    // The plus sign turns the lambda into a plain function pointer, which is needed because
    // curl_easy_setopt takes variable arguments and would not convert it.
    curl_easy_setopt(t->Handle(), CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void* user) -> size_t {
      auto* b = static_cast<Body*>(user);
      if (b->cancel) b->stop.request_stop();
      // Reports all bytes as taken even after asking to stop. A smaller number would make libcurl
      // end the transfer with a write error, hiding the cancellation under test.
      return size * n;
    });
    Error err = t->Perform(body.stop.get_token());
    EXPECT_EQ(head.Complete, c.headIn) << c.name << ": " << err.Message();
    EXPECT_EQ(http::ReplyStands(head, err), c.stands) << c.name << ": " << err.Message();
    EXPECT_EQ(Is(err, ErrCancelled()), c.cancelOnBody) << c.name << ": " << err.Message();
  }
  svc.Release();
}

// The stop is already requested when the call begins, and the error has the same two sides as for
// a call cancelled halfway.
TEST(Transport, CancelledBeforeTheStartSendsNothing) {
  FakeService svc;
  svc.HandleAll([](const Request&) { return Reply{.Body = "{}"}; });
  auto client = ClientFor(svc);
  std::stop_source source;
  source.request_stop();
  Error err = client->Call(source.get_token(), "GET", "/x", {}, nullptr);
  EXPECT_TRUE(Is(err, ErrCancelled())) << err.Message();
  EXPECT_TRUE(Unreachable(err));
  EXPECT_EQ(svc.RequestCount(), 0u);
}

TEST(Transport, BodyCutOffAfterTheHeadersIsUsedAsItCame) {
  // A reply whose connection drops mid-body: the status stands, the partial
  // body decodes as far as it goes (here: not at all).
  FakeService svc;
  // The first 12 bytes are {"value": 1, so the value has arrived in full but the object is never
  // closed, and nothing is decoded from it.
  svc.HandleAll([](const Request&) { return Reply{.Body = R"({"value": 1, "more": "xxxxxxxx"})", .CutAfter = 12}; });
  auto client = ClientFor(svc);
  client->HTTP.Timeout = std::chrono::seconds(5);
  json got;
  Error err = client->Call({}, "GET", "/short", {}, nullptr, &got);
  EXPECT_EQ(err.Message().rfind("Torvan sent an unexpected reply: ", 0), 0u) << err.Message();
}

}  // namespace
}  // namespace torvan
