if(UNIX)
  add_executable(bench_analyse ${CMAKE_CURRENT_LIST_DIR}/analyse/main.cpp)
  target_link_libraries(bench_analyse PRIVATE torvan_bench_media)
endif()
