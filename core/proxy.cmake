target_sources(torvan_core PRIVATE proxy.cpp)
