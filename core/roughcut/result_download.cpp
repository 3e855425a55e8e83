#include "core/roughcut/result_download.h"

// Fetching the result package: one GET of the guest endpoint, its body
// streamed to a ".part" file that takes the target's name when complete.
#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>

#include "core/base/cancel.h"
#include "core/base/text.h"
#include "core/service/http.h"
#include "core/platform/platform.h"
#include "core/roughcut/result_package.h"

namespace torvan {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxErrorReply = 4096;
constexpr auto kDownloadTimeout = std::chrono::seconds(300);
// Larger reads than curl's default 16 KiB mean fewer trips through the
// callback for a body of hundreds of MiB.
constexpr long kReceiveBuffer = 512 * 1024;
constexpr char kNoPackage[] = "Torvan couldn’t send your rough cut. Try again shortly.";

Error Unreachable(const Error& err) { return WrapWithText(err, "could not reach Torvan: " + err.Message()); }

bool IsPackage(const http::ReplyHead& head) {
  return head.Status == 200 && head.Get("Content-Type").starts_with("application/zip");
}

// Where the reply body goes: the ".part" file when the reply is the package,
// else the first bytes of the error reply. Decided when the body starts.
struct Sink {
  const http::ReplyHead* Head = nullptr;
  fs::path Part;
  bool Decided = false;
  bool Package = false;
  platform::OutputFile File;
  std::uint64_t Written = 0;
  bool Cut = false;  // the body went past the package limit and was cut there
  Error WriteErr;    // the file could not be created or written
  std::string ErrorReply;

  // Returns false when the file could not be created.
  bool Decide() {
    Decided = true;
    Package = IsPackage(*Head);
    if (!Package) return true;
    auto file = platform::CreateOwnerOnlyFile(Part);
    if (!file) {
      WriteErr = file.Err();
      return false;
    }
    File = std::move(*file);
    return true;
  }
};

// curl's write callback. Returning less than it was given stops the transfer.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  if (!sink->Decided && !sink->Decide()) return 0;
  if (!sink->Package) {
    const std::size_t take = std::min(bytes, kMaxErrorReply - sink->ErrorReply.size());
    sink->ErrorReply.append(data, take);
    return sink->ErrorReply.size() < kMaxErrorReply ? bytes : 0;
  }
  const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kMaxResultPackage - sink->Written));
  if (take > 0) {
    if (Error err = sink->File.Write(std::string_view(data, take))) {
      sink->WriteErr = err;
      return 0;
    }
    sink->Written += take;
  }
  if (take < bytes) {
    sink->Cut = true;
    return 0;
  }
  return bytes;
}

}  // namespace

Error DownloadResult(std::stop_token cancel, Client& client, const fs::path& target) {
  auto tokens = client.usable(cancel);
  if (!tokens) return tokens.Err();
  const std::string* token = &(*tokens)->Access;

  // A line break in the token would add header lines of its own.
  if (HasControlChar(*token)) return Unreachable(NewError("the access token holds a control character"));

  HTTPSettings settings = client.HTTP;  // a copy: redirects stay off
  settings.Timeout = kDownloadTimeout;
  auto transfer = http::NewTransfer(settings);
  if (!transfer) return Unreachable(transfer.Err());
  CURL* easy = transfer->Handle();
  const std::string url = client.Site + "/api/guest_dedud_cut.php?action=result";
  transfer->SetURL(url);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  const std::string bearer = "Bearer " + *token;
  transfer->SetHeaders({
      "Authorization: " + bearer,
      "X-Torvan-Desktop-Authorization: " + bearer,
      "User-Agent: TorvanDedudCut/" + std::string(Version),
      "Accept:",  // none of curl's own
  });

  fs::path part = target;
  part += ".part";
  http::ReplyHead head;
  Sink sink;
  sink.Head = &head;
  sink.Part = part;
  http::CollectHead(easy, &head);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  Error sent = transfer->Perform(cancel);

  // No reply, or a cancellation at any point: the request failed.
  if (!http::ReplyStands(head, sent)) {
    if (sink.File.IsOpen()) {
      (void)sink.File.Close();  // the partial file is removed next
      std::error_code ec;
      fs::remove(part, ec);
    }
    return Unreachable(sent);
  }
  // A reply without a body is decided here.
  if (!sink.Decided && !sink.Decide()) return sink.WriteErr;

  if (!sink.Package) {
    // Whatever part of an error reply arrived serves for its message.
    // Refused tokens sign the user out, unless a sign-in replaced them while
    // the request was on its way: the newer ones are kept.
    if (head.Status == 401 && (client.clearIfHeld(*tokens) || !client.Tokens())) return ErrSignedOut();
    return MakeError<APIError>(static_cast<int>(head.Status), "", jsonError(sink.ErrorReply, kNoPackage));
  }

  // The package: a failed copy (disk or network) comes before a failed close.
  Error err = sink.WriteErr;
  if (!err && sent && !sink.Cut) err = Unreachable(sent);
  Error closed = sink.File.Close();
  if (!err) err = closed;
  if (!err) err = platform::ReplaceFile(part, target);
  if (err) {
    std::error_code ec;
    fs::remove(part, ec);
    return err;
  }
  return {};
}

}  // namespace torvan
