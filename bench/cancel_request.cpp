// How fast a cancel signal ends a service call whose reply never comes: the
// time from request_stop() to Call returning, while the stand-in service holds
// its reply back. Each run cancels only once its own request has reached the
// service (and the previous run's held request has let go), so every cancel
// ends a call that is waiting for its reply. For scale, the same run also
// measures a whole request to the same service.
// Last line: "cancel_request <median> ms".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/base/cancel.h"
#include "core/service/client.h"
#include "support/fake_service.h"
#include "support/gate.h"

namespace {

using Steady = std::chrono::steady_clock;
using torvan::bench::Median;

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "cancel_request: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main() {
  using namespace torvan;
  constexpr int kRuns = 15;
  bench::Gate gate;  // outlives the service, whose threads may wait on it
  test::FakeService svc;
  svc.Answer("POST", "/whole", {test::Reply{.Body = "{}"}});
  svc.Handle("POST", "/stall", [&](const test::Request&) {
    gate.Hold();
    return test::Reply{.Body = "{}"};
  });
  auto client = NewClient(svc.Origin(), std::make_shared<const Tokens>(Tokens{.Access = "bench"}));
  client->HTTP = svc.Settings();
  client->Guest = true;
  const nlohmann::json body = {{"prod_id", 1}};

  std::vector<double> whole;
  for (int i = 0; i < kRuns; ++i) {
    auto start = Steady::now();
    if (Error err = client->Call({}, "POST", "/whole", {}, &body)) Fail(err.Message());
    whole.push_back(Ms(Steady::now() - start));
  }

  std::vector<double> cancel;
  for (int i = 0; i < kRuns; ++i) {
    std::stop_source source;
    auto call = std::async(std::launch::async,
                           [&] { return client->Call(source.get_token(), "POST", "/stall", {}, &body); });
    if (!gate.AwaitHeld(static_cast<std::size_t>(i) + 1)) Fail("the service never saw the request");
    auto start = Steady::now();
    source.request_stop();
    Error err = call.get();
    cancel.push_back(Ms(Steady::now() - start));
    if (!gate.ReleaseAll()) Fail("the held request never let go");
    if (!Is(err, ErrCancelled())) Fail("expected the cancellation, got: " + err.Message());
  }

  std::printf("reference: a whole request to the same service takes %.2f ms (median of %d)\n", Median(whole), kRuns);
  std::printf("cancellation: slowest of %d runs %.2f ms\n", kRuns, *std::max_element(cancel.begin(), cancel.end()));
  std::printf("cancel_request %.2f ms\n", Median(cancel));
  return 0;
}
