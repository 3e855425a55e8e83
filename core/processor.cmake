# The clip processor: stages, the worker loop with retries and pause, and the
# timeline imports it sends between clips.
target_sources(torvan_core PRIVATE processor.cpp timeline_imports.cpp)
