target_sources(torvan_core PRIVATE error.cpp cancel.cpp)
