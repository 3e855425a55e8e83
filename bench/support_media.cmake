# Ending a benchmark cleanly when a signal interrupts it: its children go,
# its temporary folders too.
if(UNIX)
  add_library(torvan_bench_interrupt STATIC ${CMAKE_CURRENT_LIST_DIR}/support/interrupt.cpp)
  target_include_directories(torvan_bench_interrupt PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(torvan_bench_interrupt PUBLIC Threads::Threads)
endif()

# Shared by the media benchmarks; they run FFmpeg bare for reference, which is
# done with POSIX calls here.
if(UNIX)
  add_library(torvan_bench_media STATIC
    ${CMAKE_CURRENT_LIST_DIR}/support/media.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/clips.cpp)
  target_include_directories(torvan_bench_media PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(torvan_bench_media PUBLIC torvan_core torvan_bench_interrupt)
endif()
