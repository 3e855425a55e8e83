# The footage summary and the writing of durations for people.
target_sources(torvan_core PRIVATE footage.cpp)
