target_sources(torvan_core PRIVATE discovery.cpp card_label.cpp)
if(NOT WIN32)
  target_sources(torvan_core PRIVATE platform/posix_volumes.cpp)
endif()
