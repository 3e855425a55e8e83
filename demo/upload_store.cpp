/*
 * Keeps resumable uploads as files that grow by appends, with their state in a map guarded by mu_.
 * File work runs outside that lock; an entry's Busy flag reserves the file for one Writer instead,
 * from StartWrite until the Writer is destroyed. The offset in the map moves only after the bytes
 * are flushed, so a client can ask Look for it and resume there. The store must outlive its
 * Writers, which hold a reference to it.
 */
#include "demo/upload_store.h"

#include <system_error>

#include "core/service/client.h"

namespace torvan::demo {

namespace fs = std::filesystem;

UploadStore::UploadStore(fs::path dir, std::chrono::milliseconds lifetime)
    : dir_(std::move(dir)), lifetime_(lifetime) {}

Result<std::string> UploadStore::Create(int64_t length, std::string session, Moment now) {
  std::string id;
  {
    std::lock_guard lock(mu_);
    do {
      id = randomURLSafe(12);
      // Letters and digits only: ids end up in paths and addresses.
      for (char& ch : id) {
        if (ch == '-' || ch == '_') ch = 'x';
      }
    } while (uploads_.count(id));
    Entry e;
    e.Length = length;
    e.Expires = now + lifetime_;
    e.Session = std::move(session);
    e.Busy = true;  // until the file exists
    uploads_[id] = e;
  }
  std::ofstream(FileOf(id), std::ios::binary | std::ios::trunc);
  std::error_code ec;
  const bool made = fs::exists(FileOf(id), ec);
  std::lock_guard lock(mu_);
  if (!made) {
    uploads_.erase(id);
    return NewError("could not make the upload's file in " + dir_.string());
  }
  uploads_[id].Busy = false;
  return id;
}

UploadStore::Upload UploadStore::Look(const std::string& id, Moment now) const {
  std::lock_guard lock(mu_);
  auto it = uploads_.find(id);
  if (it == uploads_.end()) return {};
  const Entry& e = it->second;
  // A finished upload never expires, and one of length 0 is finished from the start.
  const bool expired = e.Offset < e.Length && now >= e.Expires;
  return {expired ? State::Expired : State::Open, e.Offset, e.Length, e.Expires, e.Session};
}

std::optional<std::string> UploadStore::OfSession(const std::string& session) const {
  std::lock_guard lock(mu_);
  for (const auto& [id, e] : uploads_) {
    if (e.Session == session) return id;
  }
  return std::nullopt;
}

fs::path UploadStore::FileOf(const std::string& id) const { return dir_ / (id + ".upload"); }

void UploadStore::Remove(const std::string& id) {
  {
    std::lock_guard lock(mu_);
    // The entry goes first, so no new write can start on a file about to be deleted.
    uploads_.erase(id);
  }
  std::error_code ignored;
  fs::remove(FileOf(id), ignored);
}

std::unique_ptr<UploadStore::Writer> UploadStore::StartWrite(const std::string& id, int64_t offset, Moment now,
                                                             Refusal& why) {
  int64_t length = 0;
  {
    std::lock_guard lock(mu_);
    auto it = uploads_.find(id);
    if (it == uploads_.end()) {
      why = Refusal::Missing;
      return nullptr;
    }
    Entry& e = it->second;
    if (e.Offset < e.Length && now >= e.Expires) {
      why = Refusal::Expired;
      return nullptr;
    }
    if (e.Busy) {
      why = Refusal::Busy;
      return nullptr;
    }
    if (offset != e.Offset) {
      why = Refusal::WrongOffset;
      return nullptr;
    }
    // Set under the same lock as the checks, so two requests at once can't both get a Writer.
    e.Busy = true;
    length = e.Length;
  }
  why = Refusal::None;
  return std::unique_ptr<Writer>(new Writer(*this, id, offset, length));
}

UploadStore::Writer::Writer(UploadStore& store, std::string id, int64_t offset, int64_t length)
    : store_(store), id_(std::move(id)), offset_(offset), length_(length) {
  // Opening for input as well keeps the bytes already there; output alone would empty the file.
  // This mode also creates nothing, so a missing file makes Append fail.
  out_.open(store_.FileOf(id_), std::ios::binary | std::ios::in | std::ios::out);
  if (out_) out_.seekp(offset_);
}

UploadStore::Writer::~Writer() {
  // Closed before Busy is cleared, so the next Writer doesn't open the file while this one still
  // holds it.
  out_.close();
  std::lock_guard lock(store_.mu_);
  auto it = store_.uploads_.find(id_);
  if (it != store_.uploads_.end()) it->second.Busy = false;
}

bool UploadStore::Writer::Append(const char* data, std::size_t n) {
  // Comparing with the room left avoids the overflow that adding n to the offset could cause.
  if (!out_ || static_cast<int64_t>(n) > length_ - offset_) return false;
  out_.write(data, static_cast<std::streamsize>(n));
  out_.flush();
  if (!out_) {
    // Whatever part of it reached the file is not counted; the next write
    // starts again from the offset held.
    out_.close();
    std::error_code ignored;
    fs::resize_file(store_.FileOf(id_), static_cast<std::uintmax_t>(offset_), ignored);
    return false;
  }
  offset_ += static_cast<int64_t>(n);
  std::lock_guard lock(store_.mu_);
  auto it = store_.uploads_.find(id_);
  if (it == store_.uploads_.end()) return false;  // cancelled meanwhile
  it->second.Offset = offset_;
  return true;
}

}  // namespace torvan::demo
