# A card of eight 20 s 1080p clips through the processor with its two workers
# side by side against the same clips fed to it one at a time, on a line capped so
# that an upload takes as long as an encode, and on loopback uncapped.
# Needs the stand-in service and the tus server of the test support library.
if(TARGET torvan_test_support AND UNIX)
  add_executable(bench_overlap ${CMAKE_CURRENT_LIST_DIR}/overlap/main.cpp ${CMAKE_CURRENT_LIST_DIR}/support/media.cpp)
  target_include_directories(bench_overlap PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(bench_overlap PRIVATE torvan_core torvan_test_support torvan_bench_interrupt)
endif()
