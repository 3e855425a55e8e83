# Time from Pause to the processor's worker having ended, in every stage.
# Needs the stand-in service of the test support library.
if(TARGET torvan_test_support AND UNIX)
  add_executable(bench_pause ${CMAKE_CURRENT_LIST_DIR}/pause/main.cpp ${CMAKE_CURRENT_LIST_DIR}/support/media.cpp)
  target_include_directories(bench_pause PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(bench_pause PRIVATE torvan_core torvan_test_support torvan_bench_interrupt)
endif()
