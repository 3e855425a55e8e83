# Order-code sign-in and the session file.
target_sources(torvan_core PRIVATE guest.cpp session.cpp)
