# DownloadResult against plain libcurl fetching the same address from the
# stand-in service of the test support library.
if(TARGET torvan_test_support)
  add_executable(bench_download ${CMAKE_CURRENT_SOURCE_DIR}/download.cpp)
  target_link_libraries(bench_download PRIVATE torvan_core torvan_test_support torvan_bench_http)
endif()
