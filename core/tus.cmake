# The upload transport (tus 1.0.0) on the shared HTTPS transfers.
target_sources(torvan_core PRIVATE tus.cpp)
