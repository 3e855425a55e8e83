# The independent tus server (Node.js, from tests/support/node/tus-server) for
# the upload and pipeline tests.
target_sources(torvan_test_support PRIVATE support/tus_server.cpp)
