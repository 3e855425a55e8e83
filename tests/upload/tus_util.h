// Pieces shared by the upload tests: a clock that records pauses instead of
// waiting, source files with recognisable bytes, and SHA-256.
#pragma once

#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/cancel.h"

namespace torvan::test {

// Records every pause and returns at once (or with the cancellation, when the
// signal has fired). OnSleep, if set, runs first on the uploading thread.
class RecordingClock final : public Clock {
 public:
  Error Sleep(std::stop_token cancel, std::chrono::milliseconds d) const override {
    {
      std::lock_guard lock(mu_);
      pauses_.push_back(d);
    }
    if (OnSleep) OnSleep(d);
    return cancel.stop_requested() ? ErrCancelled() : Error();
  }
  std::vector<std::chrono::milliseconds> Pauses() const {
    std::lock_guard lock(mu_);
    return pauses_;
  }
  std::function<void(std::chrono::milliseconds)> OnSleep;

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::chrono::milliseconds> pauses_;
};

// `size` bytes in which no short run repeats (so a misplaced range shows).
inline std::string PatternBytes(std::size_t size, std::uint32_t seed = 1) {
  std::string out(size, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x & 0xff);
  }
  return out;
}

// Writes `size` pattern bytes to `path`, a block at a time, and returns their
// SHA-256 (hex).
std::string WritePatternFile(const std::filesystem::path& path, std::int64_t size, std::uint32_t seed = 1);

// The SHA-256 of a file, in hex.
std::string FileSHA256(const std::filesystem::path& path);

inline std::string HexDigest(const unsigned char* digest, unsigned len) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

class SHA256 {
 public:
  SHA256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256");
  }
  ~SHA256() { EVP_MD_CTX_free(ctx_); }
  SHA256(const SHA256&) = delete;
  SHA256& operator=(const SHA256&) = delete;
  void Add(const char* data, std::size_t n) { EVP_DigestUpdate(ctx_, data, n); }
  std::string Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx_, digest, &len);
    return HexDigest(digest, len);
  }

 private:
  EVP_MD_CTX* ctx_;
};

inline std::string WritePatternFile(const std::filesystem::path& path, std::int64_t size, std::uint32_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("could not write " + path.string());
  SHA256 sha;
  std::int64_t left = size;
  std::uint32_t block = seed;
  while (left > 0) {
    const std::string bytes = PatternBytes(static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 20)), block++);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    sha.Add(bytes.data(), bytes.size());
    left -= static_cast<std::int64_t>(bytes.size());
  }
  if (!out.flush()) throw std::runtime_error("could not write " + path.string());
  return sha.Hex();
}

inline std::string FileSHA256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("could not read " + path.string());
  SHA256 sha;
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    sha.Add(buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  return sha.Hex();
}

}  // namespace torvan::test
