// Readable test output for events.
#pragma once

#include <ostream>

#include "core/store/queue.h"

namespace torvan {

inline void PrintTo(const Event& e, std::ostream* os) {
  *os << e.Kind << " " << e.Start << "-" << e.End;
  if (e.LevelDB) *os << " @" << *e.LevelDB << " dB";
}

}  // namespace torvan
