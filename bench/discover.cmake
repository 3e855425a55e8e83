add_executable(bench_discover discover.cpp)
target_link_libraries(bench_discover PRIVATE torvan_core)
target_include_directories(bench_discover PRIVATE ${PROJECT_SOURCE_DIR})
