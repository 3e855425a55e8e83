torvan_add_test(signin_test session/signin_test.cpp)

if(NOT WIN32)
  # Data protection and the session file in a process of its own, run as
  # another user by the tests.
  add_executable(secret_tool session/secret_tool_main.cpp)
  target_link_libraries(secret_tool PRIVATE torvan_core)

  torvan_add_test(secret_test session/secret_test.cpp session/session_test.cpp)
  target_compile_definitions(secret_test PRIVATE TORVAN_SECRET_TOOL="$<TARGET_FILE:secret_tool>")
  add_dependencies(secret_test secret_tool)
endif()
