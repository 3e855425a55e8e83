/*
 * Checks platform::Protect and Unprotect as a pair, on binary data, empty input and damaged blobs.
 * One test opens a blob with CryptUnprotectData directly, which ties the format to DPAPI and not
 * just to the pair agreeing with each other.
 */
#include <windows.h>
#include <dpapi.h>
#include <gtest/gtest.h>

#include <string>

#include "core/platform/platform.h"

namespace torvan {
namespace {

std::string SessionLike() {
  std::string s = R"({"access_token":"gst_)";
  for (int i = 0; i < 300; ++i) s += static_cast<char>('a' + i % 26);
  s += R"(","user_name":"Zoë — ’test’"})";
  // The length is given because the literal begins with a NUL; without it nothing would be
  // appended.
  s += std::string("\0\x01\xff", 3);  // any bytes, not just text
  return s;
}

TEST(Protect, RoundTripsAndHidesThePlainText) {
  std::string plain = SessionLike();
  auto blob = platform::Protect(plain);
  ASSERT_TRUE(blob.Ok()) << blob.Err().Message();
  EXPECT_EQ(blob->find("gst_"), std::string::npos);
  EXPECT_NE(*blob, plain);
  auto back = platform::Unprotect(*blob);
  ASSERT_TRUE(back.Ok()) << back.Err().Message();
  EXPECT_EQ(*back, plain);
}

// Empty input is a success in both directions, so an empty result must not be read as a failure.
TEST(Protect, EmptyGivesEmptyBothWays) {
  auto blob = platform::Protect("");
  ASSERT_TRUE(blob.Ok());
  EXPECT_EQ(*blob, "");
  auto plain = platform::Unprotect("");
  ASSERT_TRUE(plain.Ok());
  EXPECT_EQ(*plain, "");
}

TEST(Protect, BlobCarriesTheDescription) {
  auto blob = platform::Protect("secret");
  ASSERT_TRUE(blob.Ok()) << blob.Err().Message();
  // Points into the blob's own buffer without copying, so blob has to outlive the call.
  DATA_BLOB in{static_cast<DWORD>(blob->size()), reinterpret_cast<BYTE*>(blob->data())};
  DATA_BLOB out{};
  wchar_t* description = nullptr;
  // The entropy argument is null, so this succeeds only if Protect adds none. The description and
  // the data are allocated by the system and released with LocalFree.
  ASSERT_TRUE(::CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  EXPECT_EQ(std::wstring(description ? description : L""), L"Torvan Clipmere");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.pbData), out.cbData), "secret");
  ::LocalFree(description);
  ::LocalFree(out.pbData);
}

TEST(Protect, ChangedOrForeignBlobsAreRefused) {
  auto blob = platform::Protect(SessionLike());
  ASSERT_TRUE(blob.Ok()) << blob.Err().Message();
  struct Case {
    const char* name;
    std::string data;
  };
  std::string lastByte = *blob, middleByte = *blob;
  // A single changed bit, at the end here and in the middle below, must be enough for Unprotect to
  // refuse the whole blob.
  lastByte.back() = static_cast<char>(lastByte.back() ^ 0x01);
  middleByte[middleByte.size() / 2] = static_cast<char>(middleByte[middleByte.size() / 2] ^ 0x80);
  const Case cases[] = {
      {"last byte flipped", lastByte},
      {"middle byte flipped", middleByte},
      {"cut short", blob->substr(0, blob->size() - 16)},
      {"not a blob at all", std::string(200, 'x')},
  };
  for (const auto& c : cases) {
    auto r = platform::Unprotect(c.data);
    EXPECT_FALSE(r.Ok()) << c.name;
    if (!r.Ok()) {
      EXPECT_NE(r.Err().Message().find("could not unprotect"), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace torvan
