# Upload throughput and memory against the independent tus server (through
# the test support library, which starts it).
if(TARGET torvan_test_support AND UNIX)
  set(torvan_upload_benches upload_vs_tusjs upload_vs_curl)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(APPEND torvan_upload_benches upload_rss)  # reads /proc/self
  endif()
  foreach(name IN LISTS torvan_upload_benches)
    add_executable(bench_${name} ${CMAKE_CURRENT_LIST_DIR}/upload/${name}.cpp)
    target_link_libraries(bench_${name} PRIVATE torvan_core torvan_test_support torvan_bench_http)
    target_include_directories(bench_${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests)
  endforeach()
  # The tus server's own folder, where it is started from.
  torvan_source_definitions(${CMAKE_CURRENT_LIST_DIR}/upload/upload_vs_tusjs.cpp
    TORVAN_TEST_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/support")
endif()
