// The automator moves every open rough-cut request forward by itself: it
// waits for the production's clips to be uploaded and processed, starts the
// job with the user's brief, hands the service's discovery to the window for
// confirmation, follows the job and collects the result addresses. One cycle
// (Tick) polls the service once per open request; the shell runs one every
// few seconds while the client holds tokens.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/store/automation.h"
#include "core/service/client.h"
#include "core/store/queue.h"

namespace torvan {

class Automator {
 public:
  Automator(std::shared_ptr<Queue> q, std::shared_ptr<torvan::Client> client);
  Automator(const Automator&) = delete;
  Automator& operator=(const Automator&) = delete;

  std::shared_ptr<Queue> Q;
  // A cycle does nothing while there is no client or it holds no tokens.
  std::shared_ptr<torvan::Client> Client;

  // Set before the first cycle. They run on the cycle's thread.
  // After every recorded change of a request.
  std::function<void()> OnChange;
  // When a job first asks for confirmation (again after ConfirmDone).
  std::function<void(const Automation&, const Discovery&)> OnConfirm;
  // When a job has completed, with the recorded request.
  std::function<void(const Automation&)> OnDone;

  // One cycle over the open requests. Returns at once while another cycle
  // runs. Errors are recorded in the requests, never returned.
  void Tick(std::stop_token cancel);

  // The window's confirmation dialog for `jobID` has closed (confirmed or
  // not): a later cycle may ask again.
  void ConfirmDone(int64_t jobID);

  // Starts a failed, retryable request again, with `brief` when given.
  void Retry(const std::string& id, const std::optional<Brief>& brief);

  // The production whose requests are followed: the signed-in order's, whose
  // token the calls carry. 0 (the start, until the order is known): none.
  // Another production's requests stay as they are. Any thread.
  void SetProduction(int64_t productionID) { production_.store(productionID); }

 private:
  friend struct AutomatorAccess;

  // Applies `change` to every request with `id`, saves the queue and fires
  // OnChange.
  void set(const std::string& id, const std::function<void(Automation&)>& change);

  struct Uploads {
    int Waiting = 0;                // clips not yet done here
    std::vector<int64_t> Versions;  // version ids of the done clips
    int Processing = 0;             // done clips the service has not finished
  };
  // Where the production's clips stand, asking the service about the done
  // ones once none is left waiting here.
  Uploads uploadsFor(std::stop_token cancel, int64_t productionID);

  // `value` when it is a text naming an address under the client's site, else
  // empty.
  std::string safeSiteURL(const nlohmann::json& value) const;

  std::atomic<int64_t> production_{0};
  std::mutex mu_;  // guards busy_ and asking_ only
  bool busy_ = false;
  std::optional<std::set<int64_t>> asking_;  // jobs whose OnConfirm awaits ConfirmDone
};

// A new request id: 9 random bytes as 12 URL-safe characters.
std::string NewAutomationID();

}  // namespace torvan
