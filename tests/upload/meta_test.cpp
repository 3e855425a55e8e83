// The "Upload-Metadata" value and the upload transport's settings.
#include <gtest/gtest.h>

#include "core/upload/tus.h"

namespace torvan {
namespace {

TEST(TusMeta, BuildsPairsInOrder) {
  struct Case {
    std::vector<std::string> list;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{"lonely"}, ""},  // a last key without a value is dropped
      {{"name", "A001.mov"}, "name QTAwMS5tb3Y="},
      {{"a", "", "b", "x"}, "a ,b eA=="},  // an empty value leaves the key and the blank
      {{"one", "ab", "two", "abc", "three"}, "one YWI=,two YWJj"},
      // Standard alphabet with padding, not the URL-safe one; UTF-8 as bytes.
      {{"k", "\xff\xfe\xfd", "k2", "\xc3\xa9t\xc3\xa9 \xe2\x80\x94 ok?"}, "k //79,k2 w6l0w6kg4oCUIG9rPw=="},
  };
  for (const Case& c : cases) EXPECT_EQ(tusMeta(c.list), c.want);
}

TEST(TusOptions, UploadsWaitHalfAnHourPerRequestAndKeepTheCallersRoutes) {
  EXPECT_EQ(TusOptions{}.HTTP.Timeout, std::chrono::minutes(30));
  EXPECT_EQ(TusOptions{}.ChunkSize, 52'428'800);

  HTTPSettings client;  // the service client's: 60 s, a test CA, a route
  client.CAFile = "/tmp/ca.pem";
  client.ConnectTo = {"uploads.torvan.com:443:127.0.0.1:9999"};
  const HTTPSettings upload = UploadHTTP(client);
  EXPECT_EQ(upload.Timeout, std::chrono::minutes(30));
  EXPECT_EQ(upload.CAFile, client.CAFile);
  EXPECT_EQ(upload.ConnectTo, client.ConnectTo);

  std::chrono::seconds total{0};
  for (auto p : kTusPauses) total += p;
  EXPECT_EQ(total, std::chrono::seconds(167));
}

}  // namespace
}  // namespace torvan
