add_executable(extract_bench extract/main.cpp)
target_link_libraries(extract_bench PRIVATE torvan_core)
