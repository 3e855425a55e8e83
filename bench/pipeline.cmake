# A card of clips through the whole processor against bare FFmpeg and plain
# libcurl.
# Needs the stand-in service and the tus server of the test support library.
if(TARGET torvan_test_support AND UNIX)
  add_executable(bench_pipeline ${CMAKE_CURRENT_LIST_DIR}/pipeline/main.cpp ${CMAKE_CURRENT_LIST_DIR}/support/media.cpp)
  target_include_directories(bench_pipeline PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(bench_pipeline PRIVATE torvan_core torvan_test_support torvan_bench_http torvan_bench_interrupt)
endif()
