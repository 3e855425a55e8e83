// The processor's steps one by one, for its tests: the app itself only starts
// and pauses the worker.
#pragma once

#include <cstdint>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "core/pipeline/processor.h"

namespace torvan {

struct ProcessorAccess {
  Processor& P;

  Error process(std::stop_token cancel, Item& item) { return P.process(std::move(cancel), item); }
  bool importsWaiting() const { return P.importsWaiting(); }
  bool runImports(std::stop_token cancel) { return P.runImports(std::move(cancel)); }
  // The current run's local worker has looked for a clip and waits for more.
  bool localWorkerIdle() const { return P.localWorkerIdle(); }
  // The current run's network worker: how often it told the local worker to
  // look again (a clip moved on or came, or a Start), and how often it began
  // to wait for that worker to move on; both 0 while no run is under way.
  // Read together, under the run's lock.
  struct NetworkCounts {
    std::uint64_t Turns = 0;
    std::uint64_t Waits = 0;
  };
  NetworkCounts networkCounts() const;

  static nlohmann::json reservationBody(const Item& item) { return Processor::reservationBody(item); }
  static nlohmann::json cameraDetailsBody(const Item& item) { return Processor::cameraDetailsBody(item); }
  static nlohmann::json importBody(const TimelineImport& imp) { return Processor::importBody(imp); }
};

}  // namespace torvan
