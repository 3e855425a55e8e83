# The stand-in HTTPS service (cpp-httplib with OpenSSL) used by the client,
# upload, pipeline and rough-cut tests.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_sources(torvan_test_support PRIVATE support/fake_service.cpp)
# Debian's cpp-httplib is a compiled library; its pkg-config flags carry the
# feature defines it was built with (OpenSSL among them).
target_link_libraries(torvan_test_support PUBLIC PkgConfig::HTTPLIB torvan_throwaway_ca OpenSSL::SSL OpenSSL::Crypto)
