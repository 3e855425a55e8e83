foreach(name sourceid queue_save)
  add_executable(bench_${name} ${name}.cpp)
  target_link_libraries(bench_${name} PRIVATE torvan_core)
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_${name} PRIVATE torvan_bench_interrupt)
endforeach()
# The reference of bench_sourceid hashes with the same SHA-1 as the core library.
target_link_libraries(bench_sourceid PRIVATE OpenSSL::Crypto)
