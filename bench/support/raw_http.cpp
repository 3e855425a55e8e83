/*
 * Sends one HTTP request through plain libcurl and returns its status, headers and body, as a
 * reference for the benchmarks. RawFetch sets up a new handle for each call, and the callbacks
 * above it move data between curl and strings or files. A transfer that fails ends the process,
 * but an HTTP error status is returned for the caller to check.
 */
#include "support/raw_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace torvan::bench {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "reference request: %s\n", what.c_str());
  std::exit(1);
}

size_t KeepText(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t SaveToFile(char* data, size_t size, size_t count, void* user) {
  // A short write returns fewer bytes than curl handed over, which makes curl fail the transfer.
  return std::fwrite(data, 1, size * count, static_cast<std::FILE*>(user));
}

struct Source {
  std::FILE* File;
  std::int64_t Left;
};

size_t ReadFile(char* buffer, size_t size, size_t count, void* user) {
  auto* src = static_cast<Source*>(user);
  // Never reads past the promised length: with 10 bytes left and room for 64 it asks for 10, and
  // the next call returns 0, which tells curl the upload is complete.
  const auto want = static_cast<size_t>(std::min<std::int64_t>(src->Left, static_cast<std::int64_t>(size * count)));
  if (want == 0) return 0;
  const size_t got = std::fread(buffer, 1, want, src->File);
  // The file ended or failed before the promised length; returning 0 here would look like a normal
  // end.
  if (got == 0) return CURL_READFUNC_ABORT;
  src->Left -= static_cast<std::int64_t>(got);
  return got;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char may hold, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool SeekTo(std::FILE* f, std::int64_t offset) {
#ifdef _WIN32
  // Plain fseek takes a long, which is 32 bits on Windows and could not reach past 2 GiB.
  return _fseeki64(f, offset, SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// An empty `lines` gives a null list, which curl takes as no entries.
Slist MakeList(const std::vector<std::string>& lines) {
  curl_slist* list = nullptr;
  for (const auto& l : lines) list = curl_slist_append(list, l.c_str());
  return Slist(list);
}

}  // namespace

std::string RawReply::Header(std::string_view name) const {
  size_t pos = 0;
  while (pos < Head.size()) {
    size_t end = Head.find('\n', pos);
    if (end == std::string::npos) end = Head.size();
    std::string_view line(Head.data() + pos, end - pos);
    pos = end + 1;
    // The colon must follow the name directly, so "Location" does not match "Location-Id: 5". The
    // first match wins, and an absent header gives the same empty result as an empty one.
    if (line.size() > name.size() && line[name.size()] == ':' && SameName(line.substr(0, name.size()), name)) {
      line.remove_prefix(name.size() + 1);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
      return std::string(line);
    }
  }
  return {};
}

RawReply RawFetch(const HTTPSettings& settings, const RawRequest& request) {
  std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) Fail("no curl handle");
  CURL* e = easy.get();
  RawReply reply;
  Source source{request.Upload, request.UploadLength};
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_URL, request.URL.c_str());
  if (!settings.CAFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, settings.CAFile.c_str());
  // curl keeps only the pointers to these lists, so both must live until the transfer has
  // finished.
  const Slist connectTo = MakeList(settings.ConnectTo);
  const Slist headers = MakeList(request.Headers);
  curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectTo.get());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &KeepText);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &reply.Head);
  if (request.SaveTo) {
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &SaveToFile);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, request.SaveTo);
  } else {
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &KeepText);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &reply.Body);
  }
  if (request.Method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.Method == "POST") {
    // The size is given explicitly, so a body may be empty or hold zero bytes. curl does not copy
    // the body, so `request` must outlive the transfer.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.Body.c_str());
  } else if (request.Method == "PATCH") {
    if (!request.Upload) Fail("a PATCH without a file");
    if (!SeekTo(request.Upload, request.UploadOffset)) Fail("could not seek in the file to send");
    // UPLOAD alone would send a PUT; CUSTOMREQUEST changes just the method word, while the body
    // still comes through ReadFile.
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PATCH");
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.UploadLength));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &ReadFile);
    curl_easy_setopt(e, CURLOPT_READDATA, &source);
  } else if (request.Method != "GET") {
    Fail("unknown method " + request.Method);
  }
  if (CURLcode rc = curl_easy_perform(e); rc != CURLE_OK) {
    Fail(request.Method + " " + request.URL + ": " + curl_easy_strerror(rc));
  }
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &reply.Status);
  return reply;
}

}  // namespace torvan::bench
