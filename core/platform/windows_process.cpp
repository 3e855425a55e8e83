// Child processes on Windows: started directly with CreateProcessW, without a
// console window, with standard input the null device and only their own
// pipe ends inherited, inside a job object that ends them (and anything they
// started) on cancel and when this process ends, however it ends.
#include <windows.h>

#include <cwctype>
#include <exception>
#include <thread>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/paths.h"
#include "core/platform/platform.h"
#include "core/platform/windows_process.h"
#include "core/platform/windows_util.h"

namespace torvan::platform {
namespace fs = std::filesystem;
using win::Handle;

namespace win {

std::wstring QuoteArgument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Each backslash before a quote is doubled, and the quote escaped.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out += c;
    backslashes = 0;
  }
  // Backslashes before the closing quote are doubled so it stays a quote.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring CommandLine(const fs::path& program, const std::vector<std::string>& args) {
  const std::wstring& name = program.native();
  std::wstring line = name.empty() || name.find_first_of(L" \t") != std::wstring::npos ? L"\"" + name + L"\"" : name;
  for (const auto& a : args) {
    line += L' ';
    line += QuoteArgument(Wide(a));
  }
  return line;
}

}  // namespace win

namespace {

constexpr size_t kStderrKeep = 64 * 1024;
constexpr size_t kMaxStdout = 64 * 1024 * 1024;
// The longest command line that CreateProcessW takes, terminator included.
constexpr size_t kMaxCommandLine = 32767;

bool IsBatchFile(const fs::path& program) {
  std::wstring ext = program.extension().native();
  for (auto& c : ext) c = static_cast<wchar_t>(::towlower(c));
  return ext == L".bat" || ext == L".cmd";
}

// An anonymous pipe whose child end (only) may be inherited.
struct Pipe {
  Handle Read;
  Handle Write;
};

Error MakeChildWritePipe(Pipe& p) {
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, nullptr, 64 * 1024)) return win::LastError("could not make a pipe");
  p.Read.Reset(r);
  p.Write.Reset(w);
  if (!::SetHandleInformation(w, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return win::LastError("could not make a pipe");
  return {};
}

// The list of handles that one child may inherit.
class HandleList {
 public:
  Error Init(std::vector<HANDLE> handles) {
    handles_ = std::move(handles);
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return win::LastError("could not list handles");
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return win::LastError("could not list handles");
    }
    return {};
  }
  ~HandleList() {
    if (list_) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A job whose processes end when its last handle closes: ours is never
// inherited, so that happens at the latest when this process ends.
Handle KillOnCloseJob() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.Valid()) return {};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) return {};
  return job;
}

// Reads a pipe to its end, handing each chunk to `take`.
template <class F>
void Drain(HANDLE pipe, F&& take) {
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(pipe, buf, sizeof buf, &got, nullptr)) return;  // broken pipe: every writer is gone
    if (got == 0) continue;
    take(std::string_view(buf, got));
  }
}

}  // namespace

Result<ProcessResult> RunProcess(std::stop_token cancel, const ProcessOptions& options) {
  if (cancel.stop_requested()) return ErrCancelled();
  const std::string what = "could not start " + PathText(options.Program);
  if (IsBatchFile(options.Program)) {
    return NewError(what + ": batch files read their arguments by other rules and are not run");
  }
  std::wstring line = win::CommandLine(options.Program, options.Args);
  if (line.size() >= kMaxCommandLine) return NewError(what + ": the argument list is too long");
  std::vector<wchar_t> lineBuf(line.begin(), line.end());
  lineBuf.push_back(L'\0');

  Pipe out, err;
  if (Error e = MakeChildWritePipe(out)) return Wrap(e, what);
  if (Error e = MakeChildWritePipe(err)) return Wrap(e, what);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                           nullptr));
  if (!nul.Valid()) return win::LastError(what);

  HandleList inherit;
  if (Error e = inherit.Init({nul.Get(), out.Write.Get(), err.Write.Get()})) return Wrap(e, what);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nul.Get();
  si.StartupInfo.hStdOutput = out.Write.Get();
  si.StartupInfo.hStdError = err.Write.Get();
  si.lpAttributeList = inherit.Get();

  const std::wstring& program = options.Program.native();
  const wchar_t* workDir = options.WorkDir.empty() ? nullptr : options.WorkDir.c_str();
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so nothing it starts escapes the job.
  DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (!::CreateProcessW(program.c_str(), lineBuf.data(), nullptr, nullptr, TRUE, flags, nullptr, workDir,
                        &si.StartupInfo, &pi)) {
    return win::LastError(what);
  }
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  // Only the child holds the write ends now, so the reads end when it does.
  nul.Reset();
  out.Write.Reset();
  err.Write.Reset();

  Handle job = KillOnCloseJob();
  // Joining can fail where jobs don't nest (before Windows 8, or a parent job
  // that forbids it); the child then runs outside one and is ended alone.
  bool inJob = job.Valid() && ::AssignProcessToJobObject(job.Get(), process.Get());
  auto kill = [&] {
    if (inJob) {
      ::TerminateJobObject(job.Get(), 1);
    } else {
      ::TerminateProcess(process.Get(), 1);
    }
  };
  if (::ResumeThread(thread.Get()) == static_cast<DWORD>(-1)) {
    Error e = win::LastError(what);
    kill();
    return e;
  }
  thread.Reset();

  ProcessResult result;
  std::string pending;
  {
    // The process handle stays open until after this callback is gone, so
    // the process it names can't have been replaced by another.
    std::stop_callback onCancel(cancel, kill);

    std::thread errReader;
    try {
      errReader = std::thread([&result, pipe = err.Read.Get()] {
        Drain(pipe, [&](std::string_view chunk) {
          result.StderrTail.append(chunk);
          if (result.StderrTail.size() > 2 * kStderrKeep) {
            result.StderrTail.erase(0, result.StderrTail.size() - kStderrKeep);
          }
        });
      });
    } catch (const std::exception& e) {
      kill();
      return FromException(e, what);
    }

    Drain(out.Read.Get(), [&](std::string_view chunk) {
      if (options.OnStdoutLine) {
        pending.append(chunk);
        size_t start = 0, pos;
        while ((pos = pending.find('\n', start)) != std::string::npos) {
          std::string_view l(pending.data() + start, pos - start);
          if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
          options.OnStdoutLine(l);
          start = pos + 1;
        }
        pending.erase(0, start);
      } else if (result.Stdout.size() < kMaxStdout) {
        result.Stdout.append(chunk);
      }
    });
    errReader.join();
    ::WaitForSingleObject(process.Get(), INFINITE);
  }

  if (options.OnStdoutLine && !pending.empty()) options.OnStdoutLine(pending);
  if (result.StderrTail.size() > kStderrKeep) result.StderrTail.erase(0, result.StderrTail.size() - kStderrKeep);
  if (cancel.stop_requested()) return ErrCancelled();
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.Get(), &code)) return win::LastError(what);
  result.ExitCode = static_cast<int>(code);
  return result;
}

}  // namespace torvan::platform
