# The clip processor: its stages with real FFmpeg, its worker loop and the
# timeline imports, against the stand-in service.
torvan_add_test(processor_test
  pipeline/rig.cpp
  pipeline/imports_test.cpp
  pipeline/loop_test.cpp
  pipeline/stages_test.cpp)
