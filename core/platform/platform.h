// The platform layer: the only code that differs between Windows and Linux.
// Everything above it is portable. posix.cpp and windows.cpp implement it.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

#ifdef _WIN32
// <windows.h> makes ReplaceFile a macro for its ReplaceFileW, which would
// rename ours wherever both are included (<windows.h> first).
#undef ReplaceFile
#endif

namespace torvan::platform {

// ---- Folders -------------------------------------------------------------

// The user's roaming application-data folder (Linux: the XDG data home), if
// the system can tell it.
std::optional<std::filesystem::path> RoamingAppDataDir();
// The system's temporary folder.
std::filesystem::path TempDir();
// The user's home folder, if known.
std::optional<std::filesystem::path> HomeDir();
// The folder that holds the running executable; empty when unknown.
std::filesystem::path ExecutableDir();
// What an executable's file name ends with here (".exe" or nothing).
std::string ExecutableSuffix();
// Looks a bare program name up on the executable search path; empty if absent.
std::filesystem::path FindOnSearchPath(const std::string& name);
// The value of an environment variable as a path, read without passing
// through a narrow code page; empty when the variable is unset or empty.
std::filesystem::path EnvPath(const char* name);

// ---- Files ---------------------------------------------------------------

// Creates `dir` and its missing parents, owner-only where the file system
// supports it.
Error MakeOwnerOnlyDirs(const std::filesystem::path& dir);
// Writes `data` to `path` (created or truncated, owner read/write only) and
// flushes it to the disk before returning.
Error WriteFileSynced(const std::filesystem::path& path, std::string_view data);
// Renames `from` over `to`, replacing it.
Error ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to);
// Writes `data` whole beside `path` (its name with ".tmp" added), flushed to
// the disk, then moves it over `path`: a reader finds the old contents or the
// new, never a file cut off half-way. Nothing is left beside it on failure.
Error WriteFileReplacing(const std::filesystem::path& path, std::string_view data);

// Moves the folder `from` to the unused name `to` on the same volume (a name
// beside it). True when it moved; false, with nothing moved, when something
// already stands at `to` (a file, a folder, even an empty one, or a link):
// nothing is ever replaced.
Result<bool> MoveFolderIfFree(const std::filesystem::path& from, const std::filesystem::path& to);

// A file open for writing; closed (errors ignored) when destroyed.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(std::intptr_t handle, std::filesystem::path path);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  bool IsOpen() const { return handle_ != kNoHandle; }
  const std::filesystem::path& Path() const { return path_; }
  // Writes all of `data`.
  Error Write(std::string_view data);
  // Closes the file, reporting a failed close (a late write error).
  Error Close();

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
  std::filesystem::path path_;
};

// Creates or truncates `path` for writing, owner read/write only (also when
// it existed with a wider mode).
Result<OutputFile> CreateOwnerOnlyFile(const std::filesystem::path& path);

// Creates the file `relative` (a relative path without "..") below the
// existing folder `root`, with the folders its path needs (rwxr-xr-x), as a
// new file (rw-r--r--). Whatever non-folder stood at that path is replaced,
// not written through, and no link below `root` is ever followed: a link in
// place of a folder of the path is an error. So nothing planted inside `root`
// can send the file elsewhere.
Result<OutputFile> CreateFileBelow(const std::filesystem::path& root,
                                   const std::filesystem::path& relative);

// ---- Locks ---------------------------------------------------------------

// A lock on a file, held while the object lives. The system lets go of it
// when the process ends, however it ends, so a killed holder leaves a file
// that the next TryLockFile takes over.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// Locks the file at `path` (made owner-only when missing; its folder must
// exist) for the caller alone. None when it is held already: by another
// process, or by another lock of this one. The file itself stays when the
// lock ends.
Result<std::unique_ptr<FileLock>> TryLockFile(const std::filesystem::path& path);

// ---- Time ----------------------------------------------------------------

// The local zone's offset from UTC at `t`, in seconds (east positive).
int LocalUtcOffsetSeconds(std::time_t t);

// ---- Volumes (camera cards) ----------------------------------------------

// The volume label of a volume root: a drive or share root such as E:\ on
// Windows (at most 260 characters), a mount folder on Linux. Empty when the
// system can't read it or the volume has none.
std::string VolumeLabel(const std::filesystem::path& root);
// The folders where file systems are mounted, from the system's mount table;
// empty on Windows, where drive and share roots are the volume roots.
std::vector<std::filesystem::path> MountPoints();

// The Linux pieces of the two above, over given texts and folders so that
// they can be checked without mounting anything.
struct MountEntry {
  std::filesystem::path Point;  // where it is mounted
  std::string Source;           // what is mounted, as the table names it ("/dev/sdb1")
};
// Reads the text of /proc/self/mountinfo (octal escapes such as \040 undone).
std::vector<MountEntry> ParseMountInfo(std::string_view text);
// The label of the file system mounted at `point`: the name of the link in
// `labelDir` (udev's /dev/disk/by-label, \xNN escapes undone) that leads to
// the mount's source; empty when none does. The last mount at `point` counts.
std::string MountLabel(const std::filesystem::path& point, const std::vector<MountEntry>& mounts,
                       const std::filesystem::path& labelDir);

// ---- Child processes -----------------------------------------------------

struct ProcessOptions {
  std::filesystem::path Program;
  std::vector<std::string> Args;  // without the program itself
  std::filesystem::path WorkDir;  // empty: the caller's
  // Called for every line of standard output (without the line end) while
  // the program runs. When empty, standard output is collected instead.
  std::function<void(std::string_view)> OnStdoutLine;
};

struct ProcessResult {
  int ExitCode = -1;        // the exit status; -1 when ended by a signal
  std::string Stdout;       // collected only when OnStdoutLine is empty
  std::string StderrTail;   // the last 64 KiB of standard error
};

// Runs a program directly (no shell) with standard input the null device and
// no window. When `cancel` fires the program is killed at once and
// ErrCancelled() is returned. An error is returned when it can't start; a
// non-zero exit is reported in the result, not as an error.
Result<ProcessResult> RunProcess(std::stop_token cancel, const ProcessOptions& options);

// ---- Data protection -------------------------------------------------------

// Protects `plain` for the current user (only this user on this machine can
// unprotect it). Empty in, empty out.
Result<std::string> Protect(std::string_view plain);
// Reverses Protect; a blob that was changed or made elsewhere is refused.
Result<std::string> Unprotect(std::string_view blob);

// ---- The shell ---------------------------------------------------------------

// Opens an https:// address in the user's browser.
Error OpenURL(const std::string& url);
// Shows a folder in the system's file manager.
Error OpenFolder(const std::filesystem::path& folder);

// ---- The system's proxy ---------------------------------------------------------

// The user's proxy settings as the system keeps them for its programs (on
// Windows those of the Internet options, which browsers follow).
struct ProxySettings {
  bool AutoDetect = false;  // find a configuration script on the network
  std::string ScriptURL{};  // a configuration script's address; empty: none
  std::string Proxy{};      // a fixed proxy list ("host:port", "https=host:port;http=..."); empty: none
  std::string Bypass{};     // hosts that go direct ("*.example.com;<local>")
};

// The user's proxy settings; none where the system keeps none for programs
// (Linux, where the environment's variables are the way).
std::optional<ProxySettings> UserProxySettings();

// Runs the configuration script of `settings` (its address, or the one
// automatic detection finds) for `url`: the proxy list it gives ("host:port",
// several separated by ";"), empty for a direct connection. An error when no
// script could be found, fetched or run.
Result<std::string> ProxyFromScript(const std::string& url, const ProxySettings& settings);

// ---- The service's certificate -------------------------------------------------

// Checks the certificate chain of an established TLS session against the
// system's trusted roots, for `host`, as a server's certificate: empty when it
// holds, else what is wrong with it, to follow "the server's certificate"
// ("is not from an authority this computer trusts"). `session` is the TLS
// library's own session handle (on Windows the Schannel security context).
// On Windows this repeats Schannel's own check, which some implementations of
// the system leave out; on Linux the TLS library's own check is the one and
// nothing is done here.
std::string UntrustedServer(const void* session, const std::string& host);

// ---- Later starts of the program ------------------------------------------------

// Where the copy of the program that holds a data folder hears from later
// starts on the same folder: a named pipe of the current user's on Windows, a
// socket in the data folder on Linux. Listens while the object lives.
class StartListener {
 public:
  virtual ~StartListener() = default;
};

// Listens at the data folder `dir` (which this process holds: whatever an
// earlier run left there is replaced). Each message a later start sends is
// handed to `onMessage` on the listener's own thread, one at a time.
Result<std::unique_ptr<StartListener>> ListenForLaterStarts(const std::filesystem::path& dir,
                                                            std::function<void(std::string)> onMessage);

// Hands `message` (at most 1 MiB) to the copy listening at `dir` and returns
// once that copy has taken it; allows that copy to bring its window to the
// front. An error when none listens there or it did not take the message
// within a few seconds.
Error TellRunningCopy(const std::filesystem::path& dir, std::string_view message);

// ---- The taskbar button ------------------------------------------------------

// What the window's taskbar button shows of the work under way.
enum class TaskbarMark {
  None,    // nothing: no work, or all of it done
  Normal,  // progress
  Paused,  // progress that waits (shown in the system's colour for it)
  Error,   // progress stopped by a failure that waits for the user
};

// Shows `mark` with `figure` (0 to 1000) on the taskbar button of the
// top-level window `window` (its native handle). Call on the window's thread.
// Nothing happens where the system has no such button (Linux) or before the
// button exists.
void ShowTaskbarProgress(std::uintptr_t window, TaskbarMark mark, int figure);

// ---- Staying awake -------------------------------------------------------------

// The system's promise not to go to sleep on its own (the display may still
// turn off), kept until the object is destroyed. Taken and destroyed on the
// same thread: on Windows the promise belongs to the thread that made it.
class AwakeHold {
 public:
  virtual ~AwakeHold() = default;
};

// Asks the system not to sleep while the returned hold lives. None when the
// system has no such service or refuses; the caller carries on without it.
// `who` and `why` are shown by systems that list what keeps them awake.
std::unique_ptr<AwakeHold> TakeAwakeHold(const std::string& who, const std::string& why);

}  // namespace torvan::platform
