/*
 * Runs single HTTPS requests on libcurl and turns each outcome into an Error value. NewTransfer
 * prepares an easy handle, SetURL and SetHeaders fill in the request, CollectHead and CollectBody
 * attach buffers owned by the caller, and Transfer::Perform drives it all through the free
 * Perform, which polls a multi handle so a stop request can interrupt the wait. While that loop
 * runs, curl calls back into OnHeader, OnBody and OnConnected, which write to the ReplyHead,
 * BodyBuffer and TrustCheck. Afterwards Transfer::Perform reads the TrustCheck and the tunnel's
 * status to replace curl's general error with a more exact one.
 */
#include "core/service/http.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "core/base/cancel.h"
#include "core/platform/platform.h"
#include "core/service/proxy_choice.h"

namespace torvan::http {
namespace {

// The sizes are compared first because std::equal is given no end for `b` and would read past a
// shorter one. The casts keep bytes above 127 from reaching tolower as negative values.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Line ends are stripped at the back alone, where curl leaves them, so the "\r\n" that closes a
// header block trims to nothing; ReadHeaderLine relies on this.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  const size_t n = size * count;
  ReadHeaderLine(std::string_view(data, n), *static_cast<ReplyHead*>(user));
  // curl takes any other count than the one it handed over as a failure and ends the transfer.
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<BodyBuffer*>(user);
  const size_t n = size * count;
  // The min keeps the unsigned subtraction from wrapping if Data already exceeds Limit. With Limit
  // 4096 and 4000 bytes held, room is 96: a block of 200 adds 96 bytes and stops the transfer,
  // while a block of exactly 96 fits and leaves Cut false.
  const size_t room = body->Limit - std::min(body->Limit, body->Data.size());
  if (n > room) {
    body->Data.append(data, room);
    body->Cut = true;
    return 0;  // stops the transfer
  }
  body->Data.append(data, n);
  return n;
}

// Reached from both NewTransfer and Perform, on whichever thread comes first; call_once makes the
// others wait until curl's global state is ready.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error Failed(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail && *detail) {
    // The detail is added when it says more than curl's general text for the code, so the same
    // sentence does not appear twice.
    std::string_view d = Trim(detail);
    if (!d.empty() && d != text) text += " (" + std::string(d) + ")";
  }
  return MakeError<TransferError>(code, std::move(text));
}

// The host name of `easy`'s address; empty when it can't be read.
std::string HostOf(CURL* easy) {
  // This string belongs to the easy handle and must not be freed, unlike `part` below, which
  // curl_free releases (null included).
  char* url = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return {};
  std::string host;
  if (CURLU* u = curl_url()) {
    char* part = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK && curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
      host = part;
    }
    curl_free(part);
    curl_url_cleanup(u);
  }
  return host;
}

// Once the connection is made, before each request goes out: the system's
// check of the server's certificate chain for the address's host.
int OnConnected(void* user, char*, char*, int, int) {
  auto* check = static_cast<TrustCheck*>(user);
  const curl_tlssessioninfo* tls = nullptr;
  if (curl_easy_getinfo(check->Easy, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || !tls) {
    check->Refused = "could not be read: the connection has no TLS session";
    return CURL_PREREQFUNC_ABORT;
  }
  const std::string host = HostOf(check->Easy);
  check->Refused = host.empty() ? std::string("could not be checked: the address names no host")
                                : platform::UntrustedServer(tls->internals, host);
  // Refused doubles as the verdict: empty lets the request go out. An abort reaches the caller as
  // a plain curl error, so Transfer::Perform looks at Refused to give the real reason.
  return check->Refused.empty() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// Runs on the cancelling thread. curl_multi_wakeup is the one multi function that may be called
// while another thread uses the handle.
struct Waker {
  CURLM* multi;
  void operator()() const { curl_multi_wakeup(multi); }
};

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

}  // namespace

// An absent field and one with an empty value both give an empty string; Has tells them apart.
std::string ReplyHead::Get(std::string_view name) const {
  for (const auto& [k, v] : Fields) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

bool ReplyHead::Has(std::string_view name) const {
  return std::any_of(Fields.begin(), Fields.end(), [&](const auto& f) { return EqualFold(f.first, name); });
}

void ReadHeaderLine(std::string_view line, ReplyHead& head) {
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line starts a new reply (after "100 Continue", say).
    head = ReplyHead{};
    auto sp = line.find(' ');
    if (sp == std::string_view::npos) return;
    // Three digits from 100 to 999, then a space or the line's end; anything
    // else leaves the status unread (0).
    std::string_view code = line.substr(sp + 1);
    long status = 0;
    size_t i = 0;
    // Up to four digits are read so that a fourth one is noticed: "200 OK" stops at i = 3 before a
    // space and gives 200, while "2000" reaches i = 4 and is refused.
    for (; i < code.size() && i < 4 && std::isdigit(static_cast<unsigned char>(code[i])); ++i) {
      status = status * 10 + (code[i] - '0');
    }
    const bool ends = i == code.size() || code[i] == ' ' || code[i] == '\r' || code[i] == '\n';
    if (i == 3 && ends && status >= 100) head.Status = status;
  } else if (Trim(line).empty()) {
    // The blank line after an interim 1xx block, or after a status that was not read (0), does not
    // complete the reply, so ReplyStands will not accept it after a failure.
    if (head.Status >= 200) head.Complete = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // The split is at the first colon, so a value may hold more of them, as a time or an address
    // does.
    head.Fields.emplace_back(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
  }
}

bool ReplyStands(const ReplyHead& head, const Error& err) {
  return !err || (head.Complete && !Is(err, ErrCancelled()));
}

void CollectHead(CURL* easy, ReplyHead* head) {
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, head);
}

void CollectBody(CURL* easy, BodyBuffer* body) {
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
}

Error Perform(std::stop_token cancel, CURL* easy, const std::function<void()>& turn,
              std::chrono::milliseconds turnEvery) {
  if (cancel.stop_requested()) return ErrCancelled();
  GlobalInit();
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi) return MakeError<TransferError>(CURLE_OUT_OF_MEMORY, "could not start a transfer");

  // curl writes into this stack buffer while the handle points at it, and the handle outlives this
  // call. Each way out from here on must therefore reset CURLOPT_ERRORBUFFER.
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
  if (CURLMcode mc = curl_multi_add_handle(multi.get(), easy); mc != CURLM_OK) {
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    return MakeError<TransferError>(CURLE_FAILED_INIT, curl_multi_strerror(mc));
  }

  Error result;
  bool cancelled = false;
  {
    // Wakes curl_multi_poll from whichever thread cancels; destroyed (and so
    // finished running) before the multi handle goes away.
    CURLM* m = multi.get();
    std::stop_callback wake(cancel, Waker{m});
    // The lower bound of 1 ms keeps a zero or negative interval from turning the loop into a busy
    // wait.
    const int pollMs = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(turnEvery.count(), 1, 1000));
    for (;;) {
      // Called ahead of curl_multi_perform so that an option it sets, such as the send speed,
      // already counts for this step.
      if (turn) turn();
      int running = 0;
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc != CURLM_OK) {
        result = MakeError<TransferError>(CURLE_FAILED_INIT, curl_multi_strerror(mc));
        break;
      }
      // Tested before `running`, so a cancel noticed in the same step that finishes the transfer
      // still counts as a cancel.
      if (cancel.stop_requested()) {
        cancelled = true;
        break;
      }
      if (running == 0) {
        int left = 0;
        CURLcode code = CURLE_OK;
        while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
          if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) code = msg->data.result;
        }
        if (code != CURLE_OK) result = Failed(code, detail);
        break;
      }
      // Returns on socket activity, on the time-out or on a wake-up. A wake-up sent before the
      // poll begins is kept for it, so a cancel arriving just after the test above is not slept
      // through.
      mc = curl_multi_poll(m, nullptr, 0, turn ? pollMs : 1000, nullptr);
      if (mc != CURLM_OK) {
        result = MakeError<TransferError>(CURLE_FAILED_INIT, curl_multi_strerror(mc));
        break;
      }
    }
  }
  // The easy handle has to leave the multi handle before `multi` is cleaned up at the end of the
  // function.
  curl_multi_remove_handle(multi.get(), easy);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  // A failure that coincides with a stop request is reported as the cancel; a transfer that had
  // already succeeded when the request came keeps its success.
  if (cancelled || (result && cancel.stop_requested())) return ErrCancelled();
  return result;
}

void Transfer::SetURL(const std::string& url) {
  CURL* e = easy_.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  ProxyChooser& chooser = SystemProxyChooser();
  // The choice depends on the address, so it is made anew at each SetURL. With direct_ set the
  // chooser is not asked at all.
  const ProxyChoice choice = direct_ ? ProxyChoice{ProxyChoice::Way::Direct, {}} : chooser.For(url);
  switch (choice.How) {
    case ProxyChoice::Way::Environment:
      // libcurl reads the variables itself (no_proxy included).
      curl_easy_setopt(e, CURLOPT_PROXY, nullptr);
      proxyName_ = chooser.EnvironmentProxy();
      break;
    case ProxyChoice::Way::Direct:
      curl_easy_setopt(e, CURLOPT_PROXY, "");
      proxyName_.clear();
      break;
    case ProxyChoice::Way::Through:
      curl_easy_setopt(e, CURLOPT_PROXY, choice.Proxy.c_str());
      // A proxy that asks who is there gets the signed-in user's own
      // credentials (Negotiate or NTLM through the system), never a typed
      // password.
      curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
      curl_easy_setopt(e, CURLOPT_PROXYUSERPWD, ":");
      proxyName_ = ProxyName(choice.Proxy);
      break;
  }
}

Error Transfer::Perform(std::stop_token cancel) {
  // A refusal left from an earlier run would otherwise be blamed for an unrelated failure of this
  // one.
  if (trust_) trust_->Refused.clear();
  Error err = Run(cancel);
  if (!err || Is(err, ErrCancelled())) return err;
  if (trust_ && !trust_->Refused.empty()) {
    return MakeError<TransferError>(CURLE_PEER_FAILED_VERIFICATION, "the server's certificate " + trust_->Refused);
  }
  long tunnel = 0;
  // The code stays 0 when no tunnel was asked for, and a 2xx means the proxy agreed; in both cases
  // curl's own error stands. A 407, say, becomes a ProxyRefusedError with that error as its cause.
  if (curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_CONNECTCODE, &tunnel) != CURLE_OK || tunnel < 400) return err;
  return MakeError<ProxyRefusedError>(proxyName_, tunnel, err);
}

Error Transfer::Run(std::stop_token cancel) {
  // With nothing to do between steps, no turn is passed and an idle wait may last a full second
  // instead of 100 ms.
  if (!sendLimit_ && !OnTurn) return http::Perform(std::move(cancel), easy_.get());
  // The limit is read at every step, so a change reaches the running
  // transfer: curl takes a new send speed up at its next step.
  std::int64_t applied = -1;
  // Setting the option only on a change spares curl a call per step; `applied` starts at -1 so
  // that even a limit of 0 is set on the first turn.
  auto turn = [&] {
    if (sendLimit_) {
      const std::int64_t want = sendLimit_->Get();
      if (want != applied) {
        curl_easy_setopt(easy_.get(), CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(want));
        applied = want;
      }
    }
    if (OnTurn) OnTurn();
  };
  return http::Perform(std::move(cancel), easy_.get(), turn, std::chrono::milliseconds(100));
}

void Transfer::SetHeaders(const std::vector<std::string>& lines) {
  curl_slist* list = nullptr;
  for (const auto& line : lines) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) break;
    list = next;
  }
  // curl keeps the pointer and copies nothing, so headers_ must own the list until the transfer is
  // over. The former list is freed here, which is why headers may not be changed while a transfer
  // runs.
  headers_.reset(list);
  curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, list);
}

Result<Transfer> NewTransfer(const HTTPSettings& settings) {
  GlobalInit();
  Transfer t;
  t.easy_.reset(curl_easy_init());
  CURL* e = t.easy_.get();
  if (!e) return MakeError<TransferError>(CURLE_FAILED_INIT, "could not start a transfer");

  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.Timeout.count()));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // Behind a proxy (the one HTTPS_PROXY or ALL_PROXY names) the transfer
  // starts with a tunnel, whose "200 Connection established" or refusal would
  // otherwise reach the header callback as a reply of its own. Only the
  // service's reply may count: a refused tunnel, or a connection lost after
  // it, is a failed transfer.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Shared with the settings instead of copied as a number, which lets Run see a limit changed
  // during the transfer.
  t.sendLimit_ = settings.SendLimit;
  t.direct_ = settings.Direct;
  if (!settings.CAFile.empty()) {
    // Only this file: the system's store must not vouch for a test server.
    curl_easy_setopt(e, CURLOPT_CAINFO, settings.CAFile.c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  } else {
    // This check comes on top of curl's own peer and host verification set above; both must pass.
    t.trust_ = std::make_unique<TrustCheck>();
    t.trust_->Easy = e;
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &OnConnected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, t.trust_.get());
  }
  if (!settings.ConnectTo.empty()) {
    curl_slist* list = nullptr;
    for (const auto& entry : settings.ConnectTo) {
      curl_slist* next = curl_slist_append(list, entry.c_str());
      if (!next) break;
      list = next;
    }
    // As with the headers, curl only borrows this list, so the Transfer keeps it for as long as
    // the handle.
    t.connectTo_.reset(list);
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, list);
  }
  return t;
}

}  // namespace torvan::http
