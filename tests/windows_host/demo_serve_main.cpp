// The demo service on this machine, for the journey of the Windows program
// under Wine: starts it, writes what a client needs to reach it to the file
// given (one JSON object: the site, the CA file, the connect-to entries and
// the demo's folder, whose "uploads" folder holds what was uploaded, one file
// an upload) and serves until SIGTERM or SIGINT.
// Usage: torvan_demo_serve <settings.json>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "demo/demo.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: torvan_demo_serve <settings.json>\n", stderr);
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread starts

  auto demo = torvan::StartDemo(torvan::DemoOptionsFromEnvironment());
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
