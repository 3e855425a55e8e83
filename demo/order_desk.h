// The demo's answers to the service's API calls: one order with its
// production, the guest tokens it handed out, the upload reservations, the
// clips' camera details and the rough-cut job. No HTTP here: the server hands
// each call over as a DeskCall and sends the DeskAnswer back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "demo/camera.h"
#include "demo/job_clock.h"
#include "demo/records.h"
#include "demo/upload_store.h"

namespace torvan::demo {

struct DeskCall {
  std::string Method;         // "GET" or "POST"
  std::string Path;           // "/api/guest_dedud_cut.php", …
  std::string Action;         // the query's "action"
  std::optional<std::string> ProdID;  // the query's "prod_id", if given
  std::string Authorization;  // the header's value
  std::string Body;
};

struct DeskAnswer {
  int Status = 200;
  std::string Body;
  std::string ContentType = "application/json";
};

struct DeskSettings {
  std::string Site;            // the origin, for addresses in replies
  std::string UploadEndpoint;  // where reservations send uploads
  std::filesystem::path Folder;  // where the package is written
  std::function<Moment()> Now;
  double Pace = 1;
  bool FailJob = false;
  double ClipProcessingSeconds = 3;
  std::chrono::milliseconds UploadLifetime{std::chrono::hours(24)};
  std::string FFprobe;  // reads the camera files for the timelines
};

class OrderDesk {
 public:
  OrderDesk(DeskSettings settings, UploadStore& uploads);

  DeskAnswer Handle(const DeskCall& call);

  // The reservation whose upload token is `token` and that was not
  // cancelled: its session, for the upload it creates.
  std::optional<std::string> SessionOfUploadToken(const std::string& token) const;

 private:
  struct Reservation {
    std::string Session;
    int64_t AssetID = 0;
    int64_t VersionID = 0;
    std::string UploadToken;
    bool Uploaded = false;
    bool Cancelled = false;
  };
  struct Recorded {
    Camera Clip;
    Moment At;
  };
  struct Job {
    JobTimes Times;
    nlohmann::json Start;  // the start call's body
    std::vector<Camera> Clips;
    ojson Discovery;
    std::string Title;  // the confirmed title, once confirmed
    bool Packed = false;
  };

  DeskAnswer Activate(const nlohmann::json& body);
  DeskAnswer Order();
  DeskAnswer Result();
  DeskAnswer Reserve(const nlohmann::json& body);
  DeskAnswer MarkUploaded(const nlohmann::json& body);
  DeskAnswer CancelUpload(const nlohmann::json& body);
  DeskAnswer SourceMeta(const std::string& body);
  DeskAnswer SourceLookup(const nlohmann::json& body);
  DeskAnswer Start(const nlohmann::json& body);
  DeskAnswer Confirm(const nlohmann::json& body);
  DeskAnswer ImportTimeline(const nlohmann::json& body);

  std::optional<JobView> ViewOfJob(Moment now) const;
  bool Ready(const std::string& sourceID, Moment now) const;
  Moment Now() const;

  DeskSettings settings_;
  UploadStore& uploads_;
  mutable std::mutex mu_;  // guards everything below
  std::set<std::string> tokens_;
  bool reported_ = false;
  std::string reportNote_;
  std::vector<Reservation> reservations_;
  std::map<std::string, Recorded> clips_;  // by source identity
  std::optional<Job> job_;
  int64_t nextProject_ = 880;
};

}  // namespace torvan::demo
