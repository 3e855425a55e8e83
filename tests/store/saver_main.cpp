// Saves the queue over and over until killed. With "naive" it writes the file
// in place instead, the way the crash-safety test must catch.
#include <cstdio>
#include <fstream>
#include <string>

#include "core/store/queue.h"
#include "store/versions.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::filesystem::path dir = argv[1];
  const bool naive = std::string(argv[2]) == "naive";
  torvan::Queue q(dir / "queue.json");
  for (int v = 1;; ++v) {
    torvan::test::FillVersion(q, v);
    if (!naive) {
      if (q.Save()) return 1;
    } else {
      std::string bytes = *q.Encode();
      std::ofstream out(dir / "queue.json", std::ios::binary | std::ios::trunc);
      for (size_t pos = 0; pos < bytes.size(); pos += 512) {
        out.write(bytes.data() + pos, static_cast<std::streamsize>(std::min<size_t>(512, bytes.size() - pos)));
        out.flush();
      }
    }
    // Tell the test that saving is under way, so its kill lands mid-work.
    if (v == 1) {
      std::fputs("ready\n", stdout);
      std::fflush(stdout);
    }
  }
}
