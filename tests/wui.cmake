# Dialog tests: Qt Test on the offscreen platform, so they run without a
# display.
function(torvan_add_qt_test name)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE torvan_wui Qt6::Test)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

torvan_add_qt_test(wui_brief_test wui/brief_test.cpp)
torvan_add_qt_test(wui_review_test wui/review_test.cpp)
torvan_add_qt_test(wui_confirm_test wui/confirm_test.cpp)
