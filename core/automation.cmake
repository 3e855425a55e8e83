# Rough-cut records, choice lists and the queue's list of requests.
target_sources(torvan_core PRIVATE automation.cpp ordered.cpp)
