# Reading an environment variable as a path (platform.h EnvPath): the Windows
# side is in platform/windows.cpp.
if(NOT WIN32)
  target_sources(torvan_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/platform/posix_env.cpp)
endif()
