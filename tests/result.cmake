torvan_add_test(result_test result/extract_test.cpp result/names_test.cpp result/download_test.cpp)
