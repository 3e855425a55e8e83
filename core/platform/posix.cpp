// Linux implementation of the platform layer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/base/cancel.h"
#include "core/platform/platform.h"

// Implements files, folders, paths, local time and child processes directly on system calls,
// turning failures into an Error built from errno. Descriptors are held by an owner that closes
// them on early returns: Fd inside a function, OutputFile once a file goes to the caller. Writers
// loop over partial writes and report close failures separately, since data can be lost there too.
// RunProcess goes from pipes through fork and a start report to a poll loop, and reaps the child
// last. The environ declared here is what its child passes on to the new program.
extern char** environ;

namespace torvan::platform {
namespace fs = std::filesystem;
namespace {

Error SysError(const std::string& what, int err) { return NewError(what + ": " + std::strerror(err)); }

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Sole owner of a descriptor, with -1 for none. It can't be copied, because two owners would close
// the same number twice and the second close could hit an unrelated file opened in between.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int Get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes the old descriptor before taking the new one, so passing the number already held would
  // leave a closed descriptor here.
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace

// A relative XDG_DATA_HOME is ignored, as the XDG rules ask. With HOME=/home/u and no usable
// variable the result is /home/u/.local/share; without HOME there is none.
std::optional<fs::path> RoamingAppDataDir() {
  std::string xdg = Env("XDG_DATA_HOME");
  if (!xdg.empty() && fs::path(xdg).is_absolute()) return fs::path(xdg);
  if (auto home = HomeDir()) return *home / ".local" / "share";
  return std::nullopt;
}

fs::path TempDir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

std::optional<fs::path> HomeDir() {
  std::string home = Env("HOME");
  if (home.empty()) return std::nullopt;
  return fs::path(home);
}

// The kernel keeps /proc/self/exe as a link to the running binary, so this doesn't depend on
// argv[0] or the working folder. An unreadable link gives an empty path.
fs::path ExecutableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

std::string ExecutableSuffix() { return ""; }

// Splits PATH at colons and returns the first regular file this user may execute, as an absolute
// path, or an empty one. An empty entry means the current folder: "/bin:" has length 5, so after
// "/bin" the scan resumes at 5, still within the bound, and tries ".". A name holding a slash is
// refused, not looked up.
fs::path FindOnSearchPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  std::string path = Env("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    fs::path candidate = fs::path(dir) / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return fs::absolute(candidate, ec);
    }
    start = end + 1;
  }
  return {};
}

// Works from the top down by recursion: for /a/b/c with only /a present, it creates /a/b, then
// /a/b/c. Folders that already exist keep their mode. The check against its own parent ends the
// recursion at the root.
Error MakeOwnerOnlyDirs(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    // Error converts to true when it holds a failure, so the first parent that can't be made stops
    // the whole chain.
    if (Error err = MakeOwnerOnlyDirs(dir.parent_path())) return err;
  }
  // EEXIST is accepted because another process may create the folder between the check above and
  // this call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return SysError("could not create " + dir.string(), errno);
  }
  return {};
}

// Truncates the file in place, so a failure midway leaves it partly written. Success means that
// fsync and close both went through.
Error WriteFileSynced(const fs::path& path, std::string_view data) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.Get() < 0) return SysError("could not write " + path.string(), errno);
  // An existing file keeps its mode on open; make it owner-only as well.
  ::fchmod(fd.Get(), 0600);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd.Get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("could not write " + path.string(), errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd.Get()) != 0) return SysError("could not write " + path.string(), errno);
  // The descriptor leaves its owner first, so that the result of close can be checked and the
  // destructor doesn't close it a second time.
  int raw = fd.Release();
  if (::close(raw) != 0) return SysError("could not write " + path.string(), errno);
  return {};
}

// rename swaps the name in one step, so readers find either the old file or the new one. Both
// paths must be on the same file system, or it fails with EXDEV.
Error ReplaceFile(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return SysError("could not replace " + to.string(), errno);
  }
  return {};
}

OutputFile::OutputFile(std::intptr_t handle, fs::path path) : handle_(handle), path_(std::move(path)) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), path_(std::move(other.path_)) {}

// Closes the file held so far, ignoring any close error; call Close first where that error
// matters. The source is left with kNoHandle, so its destructor does nothing.
OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
    path_ = std::move(other.path_);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (IsOpen()) ::close(static_cast<int>(handle_));
}

Error OutputFile::Write(std::string_view data) {
  if (!IsOpen()) return NewError("could not write " + path_.string() + ": the file is not open");
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("could not write " + path_.string(), errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

// The handle is cleared before the close, so a failed close is never retried on a number that may
// have been reused. A second call returns no error.
Error OutputFile::Close() {
  if (!IsOpen()) return {};
  int fd = static_cast<int>(std::exchange(handle_, kNoHandle));
  if (::close(fd) != 0) return SysError("could not write " + path_.string(), errno);
  return {};
}

Result<OutputFile> CreateOwnerOnlyFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return SysError("could not create " + path.string(), errno);
  OutputFile file(fd, path);
  // The mode given to open counts only for a new file, so an existing one is narrowed here. On
  // failure `file` closes the descriptor.
  if (::fchmod(fd, 0600) != 0) return SysError("could not create " + path.string(), errno);
  return file;
}

// Walks down from root one descriptor at a time, so each step is resolved inside the folder just
// opened and not through a path that could change meanwhile. For "a/b/f.txt" it makes and opens a,
// then b inside it, then creates f.txt there. Only root itself may be reached through links.
Result<OutputFile> CreateFileBelow(const fs::path& root, const fs::path& relative) {
  std::vector<std::string> parts;
  for (const fs::path& part : relative) {
    std::string s = part.string();
    if (s.empty() || s == ".") continue;
    // Checked for the whole path before anything is created, so a refused path leaves no folders
    // behind. An absolute path is caught by its leading "/" part.
    if (s == ".." || s == "/") return NewError("could not create " + (root / relative).string() + ": not a path below the folder");
    parts.push_back(std::move(s));
  }
  if (parts.empty()) return NewError("could not create " + (root / relative).string() + ": no file name");

  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) return SysError("could not open " + root.string(), errno);
  fs::path sofar = root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    sofar /= parts[i];
    if (::mkdirat(dir.Get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      return SysError("could not create " + sofar.string(), errno);
    }
    // O_NOFOLLOW: a link standing where a folder should be is refused.
    int next = ::openat(dir.Get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      int e = errno;
      if (e == ELOOP || e == ENOTDIR) return NewError("could not create " + sofar.string() + ": it is not a folder");
      return SysError("could not create " + sofar.string(), e);
    }
    dir.Reset(next);
  }
  const std::string& leaf = parts.back();
  fs::path target = sofar / leaf;
  // Remove what is there (a link is removed, not its target) and create the
  // file anew; O_EXCL|O_NOFOLLOW refuse anything that appears meanwhile.
  if (::unlinkat(dir.Get(), leaf.c_str(), 0) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) {
    return SysError("could not replace " + target.string(), errno);
  }
  int fd = ::openat(dir.Get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return SysError("could not create " + target.string(), errno);
  return OutputFile(fd, target);
}

// Uses the offset in force at `t`, not now, so summer time is counted: two hours east of UTC gives
// 7200. A failed conversion gives 0.
int LocalUtcOffsetSeconds(std::time_t t) {
  struct tm tm {};
  if (!::localtime_r(&t, &tm)) return 0;
  return static_cast<int>(tm.tm_gmtoff);
}

// Blocks until the program has ended and both its outputs are closed. The program is started
// without a PATH search, and a relative path is resolved after the change to WorkDir. A non-zero
// exit is still a result, not an Error.
Result<ProcessResult> RunProcess(std::stop_token cancel, const ProcessOptions& options) {
  if (cancel.stop_requested()) return ErrCancelled();

  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return SysError("could not start " + options.Program.string(), errno);
  Fd outRead(outPipe[0]), outWrite(outPipe[1]);
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return SysError("could not start " + options.Program.string(), errno);
  Fd errRead(errPipe[0]), errWrite(errPipe[1]);

  std::string program = options.Program.string();
  std::vector<std::string> argStore;
  argStore.reserve(options.Args.size() + 1);
  argStore.push_back(program);
  for (const auto& a : options.Args) argStore.push_back(a);
  // Pointers are taken only once argStore is complete, since growth could move the strings. All
  // this is built before the fork because the child must not allocate.
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string workDir = options.WorkDir.string();

  // The child tells why it could not start through this pipe; it closes
  // unused when the program starts.
  int startPipe[2];
  if (::pipe2(startPipe, O_CLOEXEC) != 0) return SysError("could not start " + program, errno);
  Fd startRead(startPipe[0]), startWrite(startPipe[1]);

  // The child ends with the thread that started it (which waits for it), so
  // a program such as FFmpeg never outlives this process when it is killed.
  // Between fork and exec only async-signal-safe calls.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return SysError("could not start " + program, errno);
  if (pid == 0) {
    auto fail = [&](int err) {
      (void)!::write(startWrite.Get(), &err, sizeof err);
      ::_exit(127);
    };
    if (::prctl(PR_SET_PDEATHSIG, static_cast<unsigned long>(SIGKILL)) != 0) fail(errno);
    // The parent may have gone before the signal was asked for.
    if (::getppid() != parent) ::_exit(127);
    // Each end in its place without closing at exec (a descriptor already in
    // place only loses that flag).
    auto place = [](int from, int to) { return from == to ? ::fcntl(to, F_SETFD, 0) : ::dup2(from, to); };
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) fail(errno);
    if (place(null, 0) < 0 || place(outWrite.Get(), 1) < 0 || place(errWrite.Get(), 2) < 0) fail(errno);
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) fail(errno);
    ::execve(program.c_str(), argv.data(), environ);
    fail(errno);
  }
  // The parent's copy has to go, or the read below would never see the end of the pipe.
  startWrite.Close();
  int startErr = 0;
  ssize_t told;
  // Waits until the child either reports or starts the program. An errno arrives as one int; a
  // successful exec closes the child's end, and read returns 0.
  while ((told = ::read(startRead.Get(), &startErr, sizeof startErr)) < 0 && errno == EINTR) {
  }
  if (told > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return SysError("could not start " + program, startErr);
  }
  // While the parent held these write ends, the reads below would never reach end of file and the
  // loop couldn't finish.
  outWrite.Close();
  errWrite.Close();

  ProcessResult result;
  std::string lineBuf;
  constexpr size_t kStderrKeep = 64 * 1024;
  constexpr size_t kMaxStdout = 64 * 1024 * 1024;

  {
    // The child is reaped only after this callback is gone, so the pid can't
    // have been reused when it kills.
    std::stop_callback onCancel(cancel, [pid] { ::kill(pid, SIGKILL); });

    // Both pipes are watched together: reading one to its end first could leave the child blocked
    // on the other once that is full.
    pollfd fds[2] = {{outRead.Get(), POLLIN, 0}, {errRead.Get(), POLLIN, 0}};
    char buf[65536];
    int open = 2;
    while (open > 0) {
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          // poll skips negative descriptors, so a finished pipe no longer wakes the loop. The
          // descriptor itself is still closed by its Fd.
          fds[i].fd = -1;
          --open;
          continue;
        }
        std::string_view chunk(buf, static_cast<size_t>(got));
        if (i == 1) {
          result.StderrTail.append(chunk);
          // Trimming only past twice the limit avoids shifting the text on each read: 131073 bytes
          // are cut to the last 65536. The final trim after the loop brings the tail within the
          // limit.
          if (result.StderrTail.size() > 2 * kStderrKeep) {
            result.StderrTail.erase(0, result.StderrTail.size() - kStderrKeep);
          }
        } else if (options.OnStdoutLine) {
          lineBuf.append(chunk);
          size_t pos;
          // A chunk may end inside a line, so the rest waits in lineBuf: "a\r\nb" delivers "a" and
          // keeps "b". The view passed on is valid only during the callback, because the erase
          // follows.
          while ((pos = lineBuf.find('\n')) != std::string::npos) {
            std::string_view line(lineBuf.data(), pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            options.OnStdoutLine(line);
            lineBuf.erase(0, pos + 1);
          }
        } else if (result.Stdout.size() < kMaxStdout) {
          // The size is tested before the append, so the text can pass the limit by up to 65535
          // bytes. Later chunks are still read but dropped, which keeps the child from blocking on
          // a full pipe.
          result.Stdout.append(chunk);
        }
      }
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Delivers a last line that had no newline, exactly as it came.
  if (options.OnStdoutLine && !lineBuf.empty()) options.OnStdoutLine(lineBuf);
  if (result.StderrTail.size() > kStderrKeep) {
    result.StderrTail.erase(0, result.StderrTail.size() - kStderrKeep);
  }
  // Tested only after waitpid, so a cancelled child is reaped as well. A stop request wins even if
  // the program had already ended by itself.
  if (cancel.stop_requested()) return ErrCancelled();
  // A child ended by a signal has no exit code and gives -1.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace torvan::platform
