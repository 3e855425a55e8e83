add_executable(queue_saver queue/saver_main.cpp)
target_link_libraries(queue_saver PRIVATE torvan_core)
target_include_directories(queue_saver PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

torvan_add_test(queue_test queue/queue_test.cpp queue/crash_test.cpp queue/json_writer_test.cpp)
target_compile_definitions(queue_test PRIVATE TORVAN_QUEUE_SAVER="$<TARGET_FILE:queue_saver>")
add_dependencies(queue_test queue_saver)
