torvan_add_test(probe_test media/probe_test.cpp)
