// A throwaway user for tests of what another user's files give. Made only
// when the tests run as root (useradd needs it); removed with its folder.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "core/platform/platform.h"

namespace torvan::test {

class OtherUser {
 public:
  // Nullptr when not root or when the user can't be made.
  static std::unique_ptr<OtherUser> Make() {
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/sbin/useradd") ||
        !std::filesystem::exists("/usr/bin/setpriv")) {
      return nullptr;
    }
    std::random_device rd;
    const std::string name = "tvtest" + std::to_string(rd() % 1000000);
    auto made = platform::RunProcess(std::stop_token{}, {"/usr/sbin/useradd",
                                                         {"--system", "--no-create-home", "--user-group", "--shell",
                                                          "/usr/sbin/nologin", name},
                                                         {},
                                                         {}});
    if (!made || made->ExitCode != 0) return nullptr;
    auto user = std::unique_ptr<OtherUser>(new OtherUser(name));
    if (!user->Resolve()) return nullptr;
    return user;
  }

  ~OtherUser() {
    std::error_code ec;
    if (!Home.empty()) std::filesystem::remove_all(Home, ec);
    (void)platform::RunProcess(std::stop_token{}, {"/usr/sbin/userdel", {Name}, {}, {}});
  }

  // Runs `program` as this user with HOME = Home and nothing else inherited.
  Result<platform::ProcessResult> Run(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--reuid=" + std::to_string(Uid), "--regid=" + std::to_string(Gid),
                                    "--clear-groups", "/usr/bin/env", "-i", "HOME=" + Home.string(),
                                    "PATH=/usr/bin:/bin", program.string()};
    all.insert(all.end(), args.begin(), args.end());
    return platform::RunProcess(std::stop_token{}, {"/usr/bin/setpriv", all, {}, {}});
  }

  std::string Name;
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::filesystem::path Home;  // a folder of the user's own under /tmp

 private:
  explicit OtherUser(std::string name) : Name(std::move(name)) {}

  bool Resolve() {
    auto id = [&](const char* flag) -> long {
      auto r = platform::RunProcess(std::stop_token{}, {"/usr/bin/id", {flag, Name}, {}, {}});
      if (!r || r->ExitCode != 0) return -1;
      return std::stol(r->Stdout);
    };
    long uid = id("-u");
    long gid = id("-g");
    if (uid <= 0 || gid <= 0) return false;
    Uid = static_cast<uid_t>(uid);
    Gid = static_cast<gid_t>(gid);
    std::string templ = "/tmp/tvtest-home-XXXXXX";
    if (!::mkdtemp(templ.data())) return false;
    Home = templ;
    return ::chown(Home.c_str(), Uid, Gid) == 0;
  }
};

}  // namespace torvan::test
