torvan_add_test(tus_test tus/meta_test.cpp tus/fault_test.cpp tus/peer_test.cpp tus/soak_test.cpp)
# The soak runs a minute in the optimised build; under the sanitizers, which
# slow every byte down, a shorter run keeps CI within its time.
if(CMAKE_CXX_FLAGS MATCHES "sanitize")
  target_compile_definitions(tus_test PRIVATE TORVAN_TUS_SOAK_SECONDS=20)
else()
  target_compile_definitions(tus_test PRIVATE TORVAN_TUS_SOAK_SECONDS=60)
endif()
