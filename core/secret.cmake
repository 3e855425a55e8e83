# Data protection for the current user. The Windows one lives with the rest
# of the Windows platform layer.
if(NOT WIN32)
  target_sources(torvan_core PRIVATE platform/posix_secret.cpp)
endif()
