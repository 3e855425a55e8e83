torvan_add_test(footage_test footage/fmtdur_test.cpp)
