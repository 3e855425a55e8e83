// How fast a cancel signal ends a service call whose reply never comes: the
// time from request_stop() to Call returning, while the stand-in service holds
// its reply back. For scale, the same run also measures a whole request to the
// same service. Last line: "cancel_request <median> ms".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

#include "bench/bench_util.h"
#include "core/base/cancel.h"
#include "core/service/client.h"
#include "support/fake_service.h"

namespace {

using Steady = std::chrono::steady_clock;
using torvan::bench::Median;

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  using namespace torvan;
  constexpr int kRuns = 15;
  test::FakeService svc;
  svc.Answer("POST", "/whole", {test::Reply{.Body = "{}"}});
  svc.Answer("POST", "/stall", {test::Reply{.Body = "{}", .Stall = true}});
  auto client = NewClient(svc.Origin(), std::make_shared<const Tokens>(Tokens{.Access = "bench"}));
  client->HTTP = svc.Settings();
  client->Guest = true;
  const nlohmann::json body = {{"prod_id", 1}};

  std::vector<double> whole;
  for (int i = 0; i < kRuns; ++i) {
    auto start = Steady::now();
    if (Error err = client->Call({}, "POST", "/whole", {}, &body)) {
      std::fprintf(stderr, "cancel_request: %s\n", err.Message().c_str());
      return 1;
    }
    whole.push_back(Ms(Steady::now() - start));
  }

  std::vector<double> cancel;
  for (int i = 0; i < kRuns; ++i) {
    std::stop_source source;
    auto call = std::async(std::launch::async,
                           [&] { return client->Call(source.get_token(), "POST", "/stall", {}, &body); });
    if (!svc.WaitForStalled(1)) {
      std::fprintf(stderr, "cancel_request: the service never saw the request\n");
      return 1;
    }
    auto start = Steady::now();
    source.request_stop();
    Error err = call.get();
    cancel.push_back(Ms(Steady::now() - start));
    svc.Release();
    if (!Is(err, ErrCancelled())) {
      std::fprintf(stderr, "cancel_request: expected the cancellation, got: %s\n", err.Message().c_str());
      return 1;
    }
  }

  std::printf("reference: a whole request to the same service takes %.2f ms (median of %d)\n", Median(whole), kRuns);
  std::printf("cancellation: slowest of %d runs %.2f ms\n", kRuns, *std::max_element(cancel.begin(), cancel.end()));
  std::printf("cancel_request %.2f ms\n", Median(cancel));
  return 0;
}
