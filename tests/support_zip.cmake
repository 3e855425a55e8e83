find_package(ZLIB REQUIRED)
target_sources(torvan_test_support PRIVATE support/zip_craft.cpp)
target_link_libraries(torvan_test_support PUBLIC ZLIB::ZLIB)
