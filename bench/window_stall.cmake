# How long the window thread stalls while the real controller adds a large
# folder and while the processor reports an encode's progress. Needs the
# window test rig (stand-in service, real window and controller).
if(TARGET torvan_app_rig AND UNIX)
  add_executable(bench_window_stall ${CMAKE_CURRENT_LIST_DIR}/window_stall/main.cpp)
  target_link_libraries(bench_window_stall PRIVATE torvan_app_rig)
endif()
