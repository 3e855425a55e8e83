if(UNIX)
  add_executable(bench_cancel_encode ${CMAKE_CURRENT_LIST_DIR}/cancel_encode/main.cpp)
  target_link_libraries(bench_cancel_encode PRIVATE torvan_bench_media)
endif()
