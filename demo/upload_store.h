// The demo's tus store: uploads of a declared length, each a file in the
// demo's folder that grows by appends at the offset it holds. An unfinished
// upload expires a set time after it was created. Thread-safe; one write per
// upload at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/error.h"
#include "demo/job_clock.h"

namespace torvan::demo {

class UploadStore {
 public:
  UploadStore(std::filesystem::path dir, std::chrono::milliseconds lifetime);

  enum class State { Open, Missing, Expired };
  struct Upload {
    State Is = State::Missing;
    int64_t Offset = 0;
    int64_t Length = 0;
    Moment Expires{};
    std::string Session;  // the reservation it belongs to
  };

  // A new, empty upload of `length` bytes for the reservation `session`; its id.
  Result<std::string> Create(int64_t length, std::string session, Moment now);
  Upload Look(const std::string& id, Moment now) const;
  // The upload of reservation `session`, if it has one.
  std::optional<std::string> OfSession(const std::string& session) const;
  std::filesystem::path FileOf(const std::string& id) const;
  // Deletes the upload and its file.
  void Remove(const std::string& id);

  enum class Refusal { None, Missing, Expired, Busy, WrongOffset };
  // Appends to one upload; the upload takes other writes again once it is gone.
  class Writer {
   public:
    ~Writer();
    Writer(Writer&&) = delete;
    // Appends `n` bytes; false (and nothing kept of them) when they would pass
    // the declared length or the file can't take them.
    bool Append(const char* data, std::size_t n);
    int64_t Offset() const { return offset_; }

   private:
    friend class UploadStore;
    Writer(UploadStore& store, std::string id, int64_t offset, int64_t length);
    UploadStore& store_;
    std::string id_;
    int64_t offset_;
    int64_t length_;
    std::ofstream out_;
  };
  // Starts a write at `offset`, which must be the upload's offset.
  std::unique_ptr<Writer> StartWrite(const std::string& id, int64_t offset, Moment now, Refusal& why);

 private:
  struct Entry {
    int64_t Offset = 0;
    int64_t Length = 0;
    Moment Expires{};
    std::string Session;
    bool Busy = false;
  };
  std::filesystem::path dir_;
  std::chrono::milliseconds lifetime_;
  mutable std::mutex mu_;
  std::map<std::string, Entry> uploads_;
};

}  // namespace torvan::demo
