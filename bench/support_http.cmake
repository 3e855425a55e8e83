# Plain libcurl requests for the references of the network benchmarks (the
# core library keeps libcurl to itself, so the benchmarks link it here).
add_library(torvan_bench_http STATIC ${CMAKE_CURRENT_LIST_DIR}/support/raw_http.cpp)
target_include_directories(torvan_bench_http PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(torvan_bench_http PUBLIC torvan_core CURL::libcurl)
