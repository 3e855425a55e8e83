// The HTTPS transport on Schannel and the tus upload, against the independent
// tus server running on the build machine (tus_fixture.sh), reached on
// 127.0.0.1 under its production host name through the client's CA-file and
// connect-to settings. The folder the fixture made is in TORVAN_TUS_FOLDER.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "core/upload/tus.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t MiB = 1024 * 1024;
const std::string kOrigin = "https://www.torvan.com";
const std::string kEndpoint = "https://uploads.torvan.com/files";

fs::path Folder() {
  const char* dir = std::getenv("TORVAN_TUS_FOLDER");
  return dir ? fs::path(std::string("Z:") + dir) : fs::path();
}

std::string Port() {
  std::ifstream in(Folder() / "port");
  std::string port;
  in >> port;
  return port;
}

TusOptions Options(const std::string& caFile, const std::string& host = "uploads.torvan.com") {
  TusOptions o;
  HTTPSettings http;
  http.CAFile = (Folder() / caFile).string();
  http.ConnectTo = {host + ":443:127.0.0.1:" + Port()};
  o.HTTP = UploadHTTP(http);
  o.ChunkSize = 1 * MiB;
  return o;
}

Reservation Reserve(const std::string& endpoint = kEndpoint) {
  Reservation r;
  r.SessionUUID = "windows-session";
  r.VersionID = 7;
  r.UploadEndpoint = endpoint;
  r.UploadToken = "windows-token";
  return r;
}

std::string Pattern(std::int64_t size) {
  std::string data(static_cast<std::size_t>(size), '\0');
  std::mt19937 gen(42);
  for (char& c : data) c = static_cast<char>(gen());
  return data;
}

class Network : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Folder().empty()) << "TORVAN_TUS_FOLDER is not set";
    ASSERT_FALSE(Port().empty()) << "the tus server is not running";
  }
};

TEST_F(Network, UploadsInChunksOverSchannelAndTheServerHoldsTheSameBytes) {
  test::TempDir dir;
  const std::int64_t size = 3 * MiB + 4321;  // four chunks, the last short
  const std::string data = Pattern(size);
  const fs::path file = dir.Path() / "Clip 1 · Kärtchen.mp4";
  test::WriteFile(file, data);

  const TusOptions options = Options("ca.pem");
  auto address = CreateViaWorker({}, Reserve(), 31, "Clip 1 · Kärtchen.mp4", size, kOrigin, options);
  ASSERT_TRUE(address.Ok()) << address.Err().Message();
  ASSERT_EQ(address->rfind(kEndpoint + "/", 0), 0u) << *address;

  std::vector<std::int64_t> held;
  Error err = TusUpload({}, *address, file, kOrigin, [&](std::int64_t h, std::int64_t) { held.push_back(h); },
                        options);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(held, (std::vector<std::int64_t>{1 * MiB, 2 * MiB, 3 * MiB, size}));
  auto offset = tusOffset({}, *address, kOrigin, options);
  ASSERT_TRUE(offset.Ok()) << offset.Err().Message();
  EXPECT_EQ(*offset, size);

  const std::string id = address->substr(address->rfind('/') + 1);
  EXPECT_EQ(test::ReadFile(Folder() / "store" / id), data);
  auto info = nlohmann::json::parse(test::ReadFile(Folder() / "store" / (id + ".json")));
  EXPECT_EQ(info["metadata"]["filename"], "Clip 1 · Kärtchen.mp4");
}

TEST_F(Network, SchannelRefusesAnotherAuthorityAndAnotherHostName) {
  // The server's certificate is for uploads.torvan.com from the fixture's
  // own authority: trusting another authority, or reaching the server under
  // another name, must both fail the certificate check.
  struct Case {
    const char* Label;
    std::string CAFile;
    std::string Host;
  };
  const Case cases[] = {
      {"another authority", "other-ca.pem", "uploads.torvan.com"},
      {"another host name", "ca.pem", "files.torvan.com"},
  };
  for (const Case& c : cases) {
    const TusOptions options = Options(c.CAFile, c.Host);
    auto address = CreateViaWorker({}, Reserve("https://" + c.Host + "/files"), 31, "a.mp4", 10, kOrigin, options);
    EXPECT_FALSE(address.Ok()) << c.Label;
    if (!address.Ok()) {
      EXPECT_NE(address.Err().Message().find("certificate"), std::string::npos)
          << c.Label << ": " << address.Err().Message();
    }
  }
}

}  // namespace
}  // namespace torvan
