# The clip processor: its stages with real FFmpeg, its worker loop and the
# timeline imports against the stand-in service, and whole runs with the
# independent tus server receiving the uploads.
add_executable(pipeline_runner pipeline/runner_main.cpp)
target_link_libraries(pipeline_runner PRIVATE torvan_core)

torvan_add_test(processor_test
  pipeline/rig.cpp
  pipeline/pieces_test.cpp
  pipeline/imports_test.cpp
  pipeline/loop_test.cpp
  pipeline/stages_test.cpp
  pipeline/e2e_test.cpp)
target_compile_definitions(processor_test PRIVATE TORVAN_PIPELINE_RUNNER="$<TARGET_FILE:pipeline_runner>")
add_dependencies(processor_test pipeline_runner)
