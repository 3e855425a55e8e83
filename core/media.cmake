target_sources(torvan_core PRIVATE media.cpp)
