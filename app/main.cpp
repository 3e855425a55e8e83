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
    if (!torvan::app::HaveDisplay()) return torvan::app::RunApp(argc, argv, {});  // says what is missing
    auto demo = torvan::StartDemo(torvan::DemoOptionsFromEnvironment());
    if (!demo.Ok()) {
      std::fprintf(stderr, "The demo could not start: %s\n", demo.Err().Message().c_str());
      return 1;
    }
    // The demo's service lives as long as this process, so every demo run
    // starts afresh in a data folder of its own: a real queue or session is
    // never touched, and nothing from an earlier demo waits on a service that
    // is gone.
    options.Dir = torvan::AppDataDir("Dedud Cut Demo");
    std::error_code ec;
    for (const char* name : {"queue.json", "session.bin"}) std::filesystem::remove(options.Dir / name, ec);
    std::filesystem::remove_all(options.Dir / "proxies", ec);
    options.HTTP = (*demo)->Settings();
    options.DemoCode = std::string(torvan::kDemoCode);
    // The service's address is the demo's own; an origin from the environment
    // would lead the app past it.
    ::unsetenv("TORVAN_SITE");
    std::shared_ptr<torvan::DemoService> service(std::move(*demo));
    options.AtExit = [service]() mutable { service.reset(); };
#else
    std::fputs("This build of Torvan Dedud Cut has no demo.\n", stderr);
    return 1;
#endif
  }
  return torvan::app::RunApp(argc, argv, std::move(options));
}
