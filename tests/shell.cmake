# Opening addresses and folders with the desktop's opener (Linux side).
if(NOT WIN32)
  torvan_add_test(shell_test shell/open_test.cpp)
endif()
