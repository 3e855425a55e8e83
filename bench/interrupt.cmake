# A benchmark interrupted while it encodes ends its FFmpeg and removes its
# temporary folders (checked on the proxy benchmark, which starts encoding
# at once).
if(UNIX AND TARGET bench_proxy)
  add_test(NAME bench_interrupt COMMAND ${CMAKE_CURRENT_LIST_DIR}/interrupt_check $<TARGET_FILE:bench_proxy>)
  # (labelled "optimised": the test command runs it in the optimised build,
# where the benchmarks are built)
  set_tests_properties(bench_interrupt PROPERTIES TIMEOUT 300 LABELS optimised)
endif()
