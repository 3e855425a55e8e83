// Runs the processor on the queue in a data folder until it stops by itself,
// for tests that kill the process running it part-way.
//
//   pipeline_runner DATA-DIR ORIGIN CA-FILE CHUNK-BYTES PRODUCTION [CONNECT-TO...]
//
// The client is a guest with a fixed token of the order of PRODUCTION, whose
// clips the processor works; its requests and the uploads
// trust only CA-FILE and are sent where the CONNECT-TO entries say.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/service/client.h"
#include "core/media/probe.h"
#include "core/pipeline/processor.h"
#include "core/store/queue.h"
#include "core/upload/tus.h"

int main(int argc, char** argv) {
  using namespace torvan;
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s DATA-DIR ORIGIN CA-FILE CHUNK-BYTES PRODUCTION [CONNECT-TO...]\n", argv[0]);
    return 2;
  }
  HTTPSettings http;
  http.CAFile = argv[3];
  for (int i = 6; i < argc; ++i) http.ConnectTo.push_back(argv[i]);

  auto queue = LoadQueue(argv[1]);
  auto client = NewClient(argv[2], std::make_shared<const Tokens>(Tokens{.Access = "guest-token"}));
  client->HTTP = http;
  client->Guest = true;
  auto [tools, err] = FindTools();
  if (err) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    return 1;
  }
  Processor p(queue, client, tools, argv[1]);
  p.Upload.HTTP = UploadHTTP(http);
  p.Upload.ChunkSize = std::stoll(argv[4]);
  p.SetProduction(std::stoll(argv[5]));
  p.Start();
  while (p.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return 0;
}
