// The demo service on this machine, for the journey of the Windows program
// under Wine: starts it, writes what a client needs to reach it to the file
// given (one JSON object: the site, the CA file, the connect-to entries and
// the demo's folder, whose "uploads" folder holds what was uploaded, one file
// an upload) and serves until SIGTERM or SIGINT.
// With --port N it listens on that port (443 in a network of its own lets a
// program reach it by the service's names, as it reaches the service).
// Usage: torvan_demo_serve [--port N] <settings.json>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <nlohmann/json.hpp>

#include "demo/demo.h"

int main(int argc, char** argv) {
  torvan::DemoOptions options = torvan::DemoOptionsFromEnvironment();
  if (argc == 4 && std::string_view(argv[1]) == "--port") {
    options.Port = std::atoi(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc != 2 || options.Port < 0 || options.Port > 65535) {
    std::fputs("usage: torvan_demo_serve [--port N] <settings.json>\n", stderr);
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread starts

  auto demo = torvan::StartDemo(options);
  if (!demo) {
    std::fprintf(stderr, "the demo did not start: %s\n", demo.Err().Message().c_str());
    return 1;
  }
  const torvan::HTTPSettings http = (*demo)->Settings();
  nlohmann::json out = {{"site", (*demo)->Site()}, {"ca_file", http.CAFile}, {"connect_to", http.ConnectTo},
                        {"folder", (*demo)->Folder().string()}};
  {
    std::ofstream file(std::string(argv[1]) + ".tmp");
    file << out.dump() << "\n";
  }
  std::rename((std::string(argv[1]) + ".tmp").c_str(), argv[1]);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
