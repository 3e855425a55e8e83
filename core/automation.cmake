# Rough-cut records, choice lists, the queue's list of requests, the
# rough-cut calls and the automator.
target_sources(torvan_core PRIVATE automation.cpp ordered.cpp dedud_cut.cpp automator.cpp)
