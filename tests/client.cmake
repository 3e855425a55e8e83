torvan_add_test(client_test client/client_test.cpp client/service_test.cpp client/transport_test.cpp)
