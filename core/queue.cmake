target_sources(torvan_core PRIVATE queue.cpp timestamp.cpp json_writer.cpp timeline_import.cpp)
