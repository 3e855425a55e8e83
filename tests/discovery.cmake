set(torvan_discovery_tests
  discovery/discover_test.cpp
  discovery/card_label_test.cpp
  discovery/add_test.cpp)
if(NOT WIN32)
  # Unreadable folders, links, the mount table and real mounts.
  list(APPEND torvan_discovery_tests discovery/posix_test.cpp)
endif()
torvan_add_test(discovery_test ${torvan_discovery_tests})
