if(UNIX)
  add_executable(bench_proxy ${CMAKE_CURRENT_LIST_DIR}/proxy/main.cpp)
  target_link_libraries(bench_proxy PRIVATE torvan_bench_media)
endif()
