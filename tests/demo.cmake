# The demo service: its parts, and the program's client, uploads, automator and
# result package against it over real HTTPS.
if(TORVAN_DEMO)
  torvan_add_test(demo_test
    demo/pieces_test.cpp
    demo/service_test.cpp
    demo/journey_test.cpp)
  target_link_libraries(demo_test PRIVATE torvan_demo PkgConfig::HTTPLIB Qt6::Core)
endif()
