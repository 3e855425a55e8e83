// The queue file: any bytes in queue.json load into a queue (what does not
// read is passed over or kept aside), and a loaded queue, saved and loaded
// again, compares equal.
#include <fstream>

#include "check.h"
#include "core/store/queue.h"

namespace {

namespace fs = std::filesystem;
using torvan::fuzz::Check;

struct Contents {
  std::vector<torvan::Item> Items;
  std::vector<torvan::TimelineImport> Imports;
  std::vector<torvan::Automation> Autos;
  torvan::Settings Settings;
  friend bool operator==(const Contents&, const Contents&) = default;
};

Contents Of(torvan::Queue& q) {
  Contents c;
  c.Items = q.Snapshot();
  c.Imports = q.Snapshot2Imports();
  c.Autos = q.Automations();
  q.Update([&] { c.Settings = q.Settings; });
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path dir = torvan::fuzz::Fresh(torvan::fuzz::ScratchDir() / "queue");
  {
    std::ofstream out(dir / "queue.json", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto first = torvan::LoadQueue(dir);
  Check(first != nullptr, "a queue is always loaded");
  if (!first->KeptAside.empty()) {
    // An unreadable file is kept as it was, byte for byte.
    std::ifstream in(first->KeptAside, std::ios::binary);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Check(kept == torvan::fuzz::Text(data, size), "the kept-aside file holds the bytes read");
  }
  const Contents loaded = Of(*first);
  Check(!first->Save(), "a loaded queue saves");
  auto second = torvan::LoadQueue(dir);
  Check(second->KeptAside.empty(), "a saved queue reads back");
  Check(Of(*second) == loaded, "a saved queue loads back equal");
  return 0;
}
