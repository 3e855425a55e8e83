# Opening addresses and folders with the desktop (platform.h OpenURL and
# OpenFolder): the Windows side is in platform/windows.cpp.
if(NOT WIN32)
  target_sources(torvan_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/platform/posix_shell.cpp)
endif()
