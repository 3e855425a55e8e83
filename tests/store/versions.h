// Deterministic queue contents for the crash-safety test: version v of the
// queue can be rebuilt by the checker and compared byte for byte.
#pragma once

#include <memory>
#include <string>

#include "core/store/queue.h"

namespace torvan::test {

inline void FillVersion(Queue& q, int v) {
  q.Update([&] {
    q.Items.clear();
    const int count = 150 + v % 50;
    for (int i = 0; i < count; ++i) {
      auto it = std::make_shared<Item>();
      it->ID = std::to_string(v) + "-" + std::to_string(i) + std::string(30, 'f');
      it->Path = "/media/card/DCIM/100CANON/MVI_" + std::to_string(1000 + i) + ".MOV";
      it->RelPath = "DCIM/100CANON/MVI_" + std::to_string(1000 + i) + ".MOV";
      it->CardLabel = "EOS_DIGITAL";
      it->Size = 1'000'000LL * (i + 1);
      it->Status = "Waiting";
      it->AddedAt = *Timestamp::Parse("2025-03-01T14:02:03.5+01:00");
      q.Items.push_back(it);
    }
    q.Settings.Mode = "v" + std::to_string(v);
  });
}

}  // namespace torvan::test
