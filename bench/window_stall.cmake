# How long the window thread stalls while the real controller adds a large
# folder, while the processor reports an encode's progress, and while the
# keep-awake hold is given back with a slow login manager on the bus. Needs
# the window test rig (stand-in service, real window and controller) and a
# private system bus with the tests' stand-in login manager.
if(TARGET torvan_app_rig AND UNIX)
  pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1)
  add_executable(bench_window_stall ${CMAKE_CURRENT_LIST_DIR}/window_stall/main.cpp)
  target_link_libraries(bench_window_stall PRIVATE torvan_app_rig PkgConfig::DBUS)
endif()
