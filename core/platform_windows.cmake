# The Windows files of the platform layer besides platform/windows.cpp (added
# by core/CMakeLists.txt), and the system libraries they call. Paths are
# absolute so that the cross-built test project can include this file too.
if(WIN32)
  target_sources(torvan_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/platform/windows_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/platform/windows_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/platform/windows_process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/platform/windows_protect.cpp)
  target_link_libraries(torvan_core PRIVATE crypt32 shell32 ole32 advapi32 uuid)
endif()
