// What the demo tests share: the demo on a clock the test moves by hand, and
// a guest client signed in to it with the demo code over real HTTPS.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>

#include <gtest/gtest.h>

#include "core/service/client.h"
#include "core/service/guest.h"
#include "demo/demo.h"

namespace torvan::test {

// A steady clock that stands still until the test moves it.
class HandClock {
 public:
  std::chrono::steady_clock::time_point Now() const { return start_ + std::chrono::nanoseconds(ns_.load()); }
  void Advance(std::chrono::duration<double> d) {
    ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  }

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<long long> ns_{0};
};

struct DemoRig {
  explicit DemoRig(DemoOptions options = {}) {
    options.Now = [c = clock] { return c->Now(); };
    auto started = StartDemo(std::move(options));
    if (!started) throw std::runtime_error(started.Err().Message());
    demo = std::move(*started);
  }

  // A guest client signed in with the demo code, as the window does it.
  std::shared_ptr<Client> SignedIn() {
    auto in = Activate(std::stop_token{}, demo->Site(), kDemoCode, demo->Settings());
    if (!in) throw std::runtime_error(in.Err().Message());
    auto client = NewClient(demo->Site(), std::make_shared<const Tokens>(in->Tokens));
    client->HTTP = demo->Settings();
    client->Guest = true;
    return client;
  }

  std::shared_ptr<HandClock> clock = std::make_shared<HandClock>();
  std::unique_ptr<DemoService> demo;
};

}  // namespace torvan::test
