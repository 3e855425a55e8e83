target_sources(torvan_test_support PRIVATE support/clips.cpp)
