torvan_add_test(base_test base/error_test.cpp base/process_test.cpp)
