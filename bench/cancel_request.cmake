# Time from the cancel signal to Call returning while the service stalls.
# Needs the stand-in service of the test support library.
if(TARGET torvan_test_support)
  add_executable(bench_cancel_request ${CMAKE_CURRENT_SOURCE_DIR}/cancel_request.cpp)
  target_include_directories(bench_cancel_request PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(bench_cancel_request PRIVATE torvan_core torvan_test_support)
endif()
