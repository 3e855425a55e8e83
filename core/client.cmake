# The service client and the HTTPS transfers it shares with the upload and
# the result download.
target_sources(torvan_core PRIVATE client.cpp http.cpp)
# core/http.h (and so core/client.h) includes <curl/curl.h>.
target_link_libraries(torvan_core PUBLIC CURL::libcurl)
