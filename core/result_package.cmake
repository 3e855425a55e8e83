target_sources(torvan_core PRIVATE result_package.cpp result_download.cpp)
