// The demo's HTTPS server: the API calls go to the order desk, the tus
// requests to the upload store.
#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <random>
#include <thread>

#include "core/platform/platform.h"
#include "core/service/client.h"
#include "demo/demo.h"
#include "demo/order_desk.h"
#include "demo/throwaway_ca.h"
#include "demo/upload_store.h"

namespace torvan {

namespace fs = std::filesystem;
using demo::Moment;
using demo::UploadStore;

// All that one running demo owns. The request handlers hold a plain pointer to it, so it must
// outlive the server's threads. `desk` is declared after `uploads`, which it is built on, and is
// therefore destroyed before it.
struct DemoService::State {
  DemoOptions options;
  std::string site;
  std::string host;
  std::string uploadHost;
  fs::path folder;
  std::unique_ptr<platform::FileLock> lock;  // on the folder's "demo.lock": this demo runs
  fs::path caFile;
  int port = 0;
  std::unique_ptr<UploadStore> uploads;
  std::unique_ptr<demo::OrderDesk> desk;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;

  // Each expiry and job time is measured on this clock; options.Now replaces it when set.
  Moment Now() const { return options.Now ? options.Now() : std::chrono::steady_clock::now(); }
  std::string UploadEndpoint() const { return "https://" + uploadHost + "/files"; }

  // Also runs when StartDemo gives up halfway, so each step copes with a part that was not set up
  // yet.
  ~State() {
    // The order matters: stop() makes the listening thread return, join() waits for it, and only
    // then may the server it uses be destroyed.
    if (server) server->stop();
    if (thread.joinable()) thread.join();
    server.reset();
    lock.reset();  // first: Windows removes no file that is still open
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }
};

namespace {

constexpr const char* kTus = "1.0.0";

// "Sun, 06 Nov 1994 08:49:37 GMT" for a moment of the demo's clock.
std::string HTTPDate(const DemoService::State& st, Moment at) {
  // The demo's clock has no calendar, so the distance from its present is added to the wall clock.
  // A moment 3600 seconds ahead, asked for at 08:49:37, gives 09:49:37.
  const auto wall = std::chrono::system_clock::now() +
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(at - st.Now());
  const std::time_t tt = std::chrono::system_clock::to_time_t(wall);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &tt);
#else
  gmtime_r(&tt, &tm);
#endif
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  // The names come from the tables above rather than from strftime, whose names follow the locale;
  // HTTP dates are in English.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday % 7], tm.tm_mday,
                months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<int64_t> Decimal(const std::string& text) {
  // Eighteen digits stay below the int64_t limit of about 9.22e18, so the sum below can't
  // overflow. Signs, spaces and empty text are refused as well.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + (ch - '0');
  }
  return v;
}

// Finishes a tus reply: each one carries the version header, and empty text leaves the reply
// without a body.
void Plain(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_header("Tus-Resumable", kTus);
  if (!text.empty()) res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// Every tus request but OPTIONS names the protocol version it speaks.
bool SpeaksTus(const httplib::Request& req, httplib::Response& res) {
  // On false the 412 reply is already filled in, so the caller must return at once.
  if (req.get_header_value("Tus-Resumable") == kTus) return true;
  res.set_header("Tus-Version", kTus);
  Plain(res, 412, "this server speaks tus 1.0.0");
  return false;
}

// Translates the HTTP request into a DeskCall and the desk's answer back, so the desk needs to
// know nothing of httplib.
void ServeAPI(DemoService::State& st, const httplib::Request& req, httplib::Response& res) {
  demo::DeskCall call;
  // httplib passes HEAD requests to the GET handlers, so the desk is asked the same question for
  // both.
  call.Method = req.method == "HEAD" ? "GET" : req.method;
  call.Path = req.path;
  call.Action = req.get_param_value("action");
  // Set only when the parameter was sent, which keeps a missing "prod_id" apart from an empty one.
  if (req.has_param("prod_id")) call.ProdID = req.get_param_value("prod_id");
  call.Authorization = req.get_header_value("Authorization");
  call.Body = req.body;
  demo::DeskAnswer answer = st.desk->Handle(call);
  res.status = answer.Status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::move(answer.Body), answer.ContentType.c_str());
}

// Checks the version, the length and the token before touching the store, so a refused request
// leaves the session's earlier upload in place.
void CreateUpload(DemoService::State& st, const httplib::Request& req, httplib::Response& res) {
  if (!SpeaksTus(req, res)) return;
  const auto length = Decimal(req.get_header_value("Upload-Length"));
  if (!length) return Plain(res, 400, "Upload-Length is missing or not a number");
  const auto session = st.desk->SessionOfUploadToken(req.get_header_value("X-Torvan-Upload-Token"));
  if (!session) return Plain(res, 403, "this upload token is not valid");
  // A reservation holds one upload: a new one replaces the last.
  if (auto old = st.uploads->OfSession(*session)) st.uploads->Remove(*old);
  // One moment serves for both creating and looking, so the expiry sent is judged at the time the
  // upload was made.
  const Moment now = st.Now();
  auto id = st.uploads->Create(*length, *session, now);
  if (!id) return Plain(res, 500, id.Err().Message());
  const auto made = st.uploads->Look(*id, now);
  res.set_header("Location", st.UploadEndpoint() + "/" + *id);
  res.set_header("Upload-Expires", HTTPDate(st, made.Expires));
  Plain(res, 201, "");
}

// Serves HEAD, which tells a client where to resume; a GET also arrives here and is refused.
void LookAtUpload(DemoService::State& st, const httplib::Request& req, httplib::Response& res) {
  if (req.method != "HEAD") {
    res.set_header("Allow", "HEAD, PATCH, DELETE, OPTIONS");
    return Plain(res, 405, "uploads can't be read back");
  }
  if (!SpeaksTus(req, res)) return;
  // matches[1] is the id that the route's pattern captured from the path.
  const auto up = st.uploads->Look(req.matches[1], st.Now());
  if (up.Is == UploadStore::State::Missing) return Plain(res, 404, "");
  if (up.Is == UploadStore::State::Expired) return Plain(res, 410, "");
  res.set_header("Upload-Offset", std::to_string(up.Offset));
  res.set_header("Upload-Length", std::to_string(up.Length));
  // Only an unfinished upload is given an expiry: at offset 500 of 1000 the header is sent, at
  // 1000 of 1000 it is not.
  if (up.Offset < up.Length) res.set_header("Upload-Expires", HTTPDate(st, up.Expires));
  res.set_header("Cache-Control", "no-store");
  Plain(res, 200, "");
}

// Takes one piece of an upload. The checks run before any byte is read, then the body streams
// straight into the store's writer, and the reply reports the offset reached.
void AppendToUpload(DemoService::State& st, const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& read) {
  // A refused body is still read to its end, so that the connection stays
  // usable for the client's next request.
  struct Drain {
    const httplib::ContentReader& read;
    bool used = false;
    ~Drain() {
      // Returning true accepts each block and drops it, so the reader runs to the end of the body.
      if (!used) read([](const char*, std::size_t) { return true; });
    }
  } drain{read};
  if (!SpeaksTus(req, res)) return;
  if (req.get_header_value("Content-Type") != "application/offset+octet-stream") {
    return Plain(res, 415, "Content-Type must be application/offset+octet-stream");
  }
  const auto offset = Decimal(req.get_header_value("Upload-Offset"));
  if (!offset) return Plain(res, 400, "Upload-Offset is missing or not a number");
  UploadStore::Refusal why = UploadStore::Refusal::None;
  // `why` tells the outcome; the writer is used only after the switch has let None through.
  auto writer = st.uploads->StartWrite(req.matches[1], *offset, st.Now(), why);
  switch (why) {
    case UploadStore::Refusal::Missing: return Plain(res, 404, "");
    case UploadStore::Refusal::Expired: return Plain(res, 410, "");
    case UploadStore::Refusal::Busy: return Plain(res, 423, "another request is writing to this upload");
    case UploadStore::Refusal::WrongOffset: return Plain(res, 409, "Upload-Offset does not match the upload");
    case UploadStore::Refusal::None: break;
  }
  // From here the body is read below, so the destructor must not start a second read.
  drain.used = true;
  bool fits = true;
  // Bytes that arrive before a broken connection are kept: the client goes
  // on from the offset it reads back.
  read([&](const char* data, std::size_t n) {
    // False from Append stops the read, and `fits` remembers why it stopped.
    fits = writer->Append(data, n);
    return fits;
  });
  // The offset has to be taken while the writer still exists. It is sent even with the 400 below,
  // so the client learns how much was kept.
  const int64_t held = writer->Offset();
  writer.reset();
  res.set_header("Upload-Offset", std::to_string(held));
  if (!fits) return Plain(res, 400, "the body runs past the upload's length");
  const auto up = st.uploads->Look(req.matches[1], st.Now());
  if (up.Offset < up.Length) res.set_header("Upload-Expires", HTTPDate(st, up.Expires));
  Plain(res, 204, "");
}

void DeleteUpload(DemoService::State& st, const httplib::Request& req, httplib::Response& res) {
  if (!SpeaksTus(req, res)) return;
  // Only a missing upload is a 404; an expired one can still be deleted.
  if (st.uploads->Look(req.matches[1], st.Now()).Is == UploadStore::State::Missing) return Plain(res, 404, "");
  st.uploads->Remove(req.matches[1]);
  Plain(res, 204, "");
}

// Shared by MakeFolder, which names the folders, and RemoveLeftFolders, which looks for them: the
// two must agree.
constexpr char kFolderPrefix[] = "tvdemo-";
constexpr char kLockName[] = "demo.lock";

// Removes what the demos that ended without stopping (killed by a signal,
// crashed) left in `base`: the folders named "tvdemo-…" (plain folders, not
// links) whose "demo.lock" nobody holds. A running demo holds its lock from
// before the file has that name; a folder without the file (being made, or
// from a build before the lock) is left alone, as is whatever can't be
// opened (another user's).
void RemoveLeftFolders(const fs::path& base) {
  std::error_code ec;
  std::vector<fs::path> left;
  // The error-code forms don't throw on a failed read of the directory: the walk just ends, and
  // what was found so far is still removed.
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& dir = it->path();
    if (!dir.filename().string().starts_with(kFolderPrefix)) continue;
    std::error_code st;
    // symlink_status looks at the entry itself, so a link to a folder is not taken for one.
    if (!fs::is_directory(fs::symlink_status(dir, st)) || !fs::is_regular_file(fs::symlink_status(dir / kLockName, st))) {
      continue;
    }
    // The lock is let go at the end of each pass, so the file is no longer held open when the
    // folder is removed.
    auto lock = platform::TryLockFile(dir / kLockName);
    if (!lock || !*lock) continue;  // can't be opened, or a demo runs there
    // Removal waits until the walk is over, as deleting entries during it could disturb the
    // iterator.
    left.push_back(dir);
  }
  for (const fs::path& dir : left) fs::remove_all(dir, ec);
}

// Takes the lock of the new folder `dir`: made under another name and renamed
// once held, so that no demo starting meanwhile finds it free.
Result<std::unique_ptr<platform::FileLock>> LockFolder(const fs::path& dir) {
  const fs::path made = dir / (std::string(kLockName) + ".new");
  auto lock = platform::TryLockFile(made);
  // Two different failures: here the attempt itself failed, while an empty lock below means that
  // another holder has it.
  if (!lock) return lock.Err();
  if (!*lock) return NewError("could not lock " + made.string());
  std::error_code ec;
  fs::rename(made, dir / kLockName, ec);
  if (ec) return NewError("could not lock " + (dir / kLockName).string() + ": " + ec.message());
  return std::move(*lock);
}

// Clears old folders first, then tries random names until one is new.
Result<fs::path> MakeFolder() {
  std::random_device rd;
  const fs::path base = platform::TempDir();
  RemoveLeftFolders(base);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Two 32-bit numbers as eight hex digits each, and the closing zero: 17 characters.
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", rd(), rd());
    const fs::path dir = base / (std::string(kFolderPrefix) + suffix);
    std::error_code ec;
    // False without an error means that the name already exists, so the loop tries another; a real
    // error ends it below.
    if (fs::create_directory(dir, ec)) {
      fs::permissions(dir, fs::perms::owner_all, ec);
      return dir;
    }
    if (ec) return NewError("could not create " + dir.string() + ": " + ec.message());
  }
  return NewError("could not create a temporary folder in " + base.string());
}

}  // namespace

DemoOptions DemoOptionsFromEnvironment() {
  DemoOptions options;
  if (const char* pace = std::getenv("TORVAN_DEMO_PACE")) {
    char* end = nullptr;
    const double v = std::strtod(pace, &end);
    // The whole text must be a number above 0 and up to 100: "2.5" is taken, while "2x", "0" and
    // "101" leave the default pace.
    if (end != pace && *end == '\0' && v > 0 && v <= 100) options.Pace = v;
  }
  // When the variable is set, it decides either way: "1" turns the failure on, other text turns it
  // off.
  if (const char* fail = std::getenv("TORVAN_DEMO_FAIL")) options.FailJob = std::string_view(fail) == "1";
  return options;
}

// Defined here because State is complete only in this file.
DemoService::~DemoService() = default;

const std::string& DemoService::Site() const { return state_->site; }

// What a client needs to reach the demo under the site's real names: the authority to accept and
// the redirection to the local port.
HTTPSettings DemoService::Settings() const {
  HTTPSettings s;
  s.CAFile = state_->caFile.string();
  const std::string to = ":443:127.0.0.1:" + std::to_string(state_->port);
  s.ConnectTo = {state_->host + to, state_->uploadHost + to};
  // On this computer: a company proxy could not reach it.
  s.Direct = true;
  return s;
}

std::string DemoService::UploadEndpoint() const { return state_->UploadEndpoint(); }
const fs::path& DemoService::Folder() const { return state_->folder; }
int DemoService::Port() const { return state_->port; }

// Sets up folder, lock, certificates, store, desk and server in that order, as each builds on
// earlier ones. An early return destroys `demo`, and with it whatever was already made.
Result<std::unique_ptr<DemoService>> StartDemo(DemoOptions options) {
  std::string site = options.Site;
  while (!site.empty() && site.back() == '/') site.pop_back();
  if (!AllowedSite(site)) return NewError("the demo only stands in for Torvan’s own site, not " + options.Site);
#ifndef _WIN32
  // A client that hangs up while the demo writes to it must not end the
  // program: TLS writes go through write(), which raises SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
#endif

  std::unique_ptr<DemoService> demo(new DemoService());
  demo->state_ = std::make_unique<DemoService::State>();
  DemoService::State& st = *demo->state_;
  st.options = std::move(options);
  st.site = site;
  st.host = site.substr(std::string_view("https://").size());
  for (char& ch : st.host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  st.uploadHost = "uploads." + kServiceDomain;

  auto folder = MakeFolder();
  if (!folder) return folder.Err();
  // Stored before anything else can fail, so that ~State removes the folder on the error returns
  // below.
  st.folder = *folder;
  auto lock = LockFolder(st.folder);
  if (!lock) return lock.Err();
  st.lock = std::move(*lock);
  const fs::path uploads = st.folder / "uploads";
  std::error_code ec;
  fs::create_directory(uploads, ec);
  if (ec) return NewError("could not create " + uploads.string() + ": " + ec.message());

  auto ca = ThrowawayCA::New("Torvan Dedud Cut demo authority");
  if (!ca) return ca.Err();
  // One server answers for both hosts, so one certificate has to name them both; equal names are
  // listed once.
  std::vector<std::string> hosts = {st.host};
  if (st.uploadHost != st.host) hosts.push_back(st.uploadHost);
  auto leaf = ca->Issue(hosts);
  if (!leaf) return leaf.Err();
  st.caFile = st.folder / "demo-ca.pem";
  if (Error err = ca->WriteCertificate(st.caFile)) return err;

  st.uploads = std::make_unique<UploadStore>(uploads, st.options.UploadLifetime);
  demo::DeskSettings desk;
  desk.Site = st.site;
  desk.UploadEndpoint = st.UploadEndpoint();
  desk.Folder = st.folder;
  // The pointer stays good when `demo` is returned, because the State is on the heap and does not
  // move.
  desk.Now = [s = &st] { return s->Now(); };
  desk.Pace = st.options.Pace;
  desk.FailJob = st.options.FailJob;
  desk.ClipProcessingSeconds = st.options.ClipProcessingSeconds;
  desk.UploadLifetime = st.options.UploadLifetime;
  // The tools are searched for only when the options name no ffprobe.
  desk.FFprobe = st.options.FFprobe.empty() ? FindTools().first.FFprobe : st.options.FFprobe;
  st.desk = std::make_unique<demo::OrderDesk>(std::move(desk), *st.uploads);

  // The server takes its own references to the certificate and the key.
  st.server = std::make_unique<httplib::SSLServer>(leaf->Certificate(), leaf->Key());
  if (!st.server->is_valid()) return NewError("the demo could not set up TLS");
  httplib::SSLServer& server = *st.server;
  // Eight workers handle the connections; the server owns and deletes the pool made here.
  server.new_task_queue = [] { return new httplib::ThreadPool(8); };
  server.set_keep_alive_timeout(5);
  server.set_tcp_nodelay(true);

  DemoService::State* s = &st;  // the server's threads end before the state does
  // Matches a single lower-case name, such as "/api/some_call.php", and no deeper path.
  const std::string api = R"(/api/[a-z_]+\.php)";
  server.Get(api, [s](const httplib::Request& q, httplib::Response& r) { ServeAPI(*s, q, r); });
  server.Post(api, [s](const httplib::Request& q, httplib::Response& r) { ServeAPI(*s, q, r); });
  server.Post("/files/?", [s](const httplib::Request& q, httplib::Response& r) { CreateUpload(*s, q, r); });
  server.Options("/files/?", [](const httplib::Request&, httplib::Response& r) {
    r.set_header("Tus-Version", kTus);
    r.set_header("Tus-Extension", "creation,expiration,termination");
    Plain(r, 204, "");
  });
  const std::string upload = "/files/([A-Za-z0-9]+)";
  server.Get(upload, [s](const httplib::Request& q, httplib::Response& r) { LookAtUpload(*s, q, r); });
  // Taking a ContentReader makes httplib hand over the body in blocks instead of collecting it in
  // memory first.
  server.Patch(upload, [s](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader& read) {
    AppendToUpload(*s, q, r, read);
  });
  server.Delete(upload, [s](const httplib::Request& q, httplib::Response& r) { DeleteUpload(*s, q, r); });

  // Either way of binding ends in -1 on failure, so one check below covers both. Without a set
  // port the system picks a free one.
  if (st.options.Port > 0) {
    st.port = server.bind_to_port("127.0.0.1", st.options.Port) ? st.options.Port : -1;
  } else {
    st.port = server.bind_to_any_port("127.0.0.1");
  }
  if (st.port <= 0) return NewError("the demo could not listen on 127.0.0.1");
  // The port is bound before the thread starts, so a failure can still be returned from here and
  // Port() is known at once.
  st.thread = std::thread([&server] { server.listen_after_bind(); });
  // stop() only reaches a server that is already running.
  for (int i = 0; !server.is_running() && i < 10000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Reached after up to 10000 waits of at least a millisecond each, so a server that does not
  // start can't hang the caller.
  if (!server.is_running()) return NewError("the demo's server did not start");
  return demo;
}

}  // namespace torvan
