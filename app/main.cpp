// The program's entry: the real app, or with --demo the same app against the
// built-in stand-in of the service.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/run.h"

#ifdef TORVAN_HAS_DEMO
#include "core/store/queue.h"
#include "demo/demo.h"
#endif

namespace {

bool Asked(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  torvan::app::ControllerOptions options;
  if (Asked(argc, argv, "--demo")) {
#ifdef TORVAN_HAS_DEMO
    // The demo's service lives as long as this process, so every demo run
    // starts afresh in a data folder of its own: a real queue or session is
    // never touched, and nothing from an earlier demo waits on a service that
    // is gone. The folder has its own lock: one demo at a time, beside the app.
    options.Dir = torvan::AppDataDir("Dedud Cut Demo");
    options.DemoCode = std::string(torvan::kDemoCode);
    // Once this run holds the demo's folder: the service, and the folder
    // emptied of the last demo's queue, session and proxies.
    auto prepare = [](torvan::app::ControllerOptions& options) {
      auto demo = torvan::StartDemo(torvan::DemoOptionsFromEnvironment());
      if (!demo.Ok()) {
        std::fprintf(stderr, "The demo could not start: %s\n", demo.Err().Message().c_str());
        return false;
      }
      std::error_code ec;
      for (const char* name : {"queue.json", "session.bin", "adding.json"}) std::filesystem::remove(options.Dir / name, ec);
      std::filesystem::remove_all(options.Dir / "proxies", ec);
      options.HTTP = (*demo)->Settings();
      // The service's address is the demo's own; an origin from the
      // environment would lead the app past it.
      ::unsetenv("TORVAN_SITE");
      std::shared_ptr<torvan::DemoService> service(std::move(*demo));
      options.AtExit = [service]() mutable { service.reset(); };
      return true;
    };
    return torvan::app::RunApp(argc, argv, std::move(options), prepare);
#else
    std::fputs("This build of Torvan Dedud Cut has no demo.\n", stderr);
    return 1;
#endif
  }
  return torvan::app::RunApp(argc, argv, std::move(options));
}
