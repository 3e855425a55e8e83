target_sources(torvan_core PRIVATE analyse.cpp)
