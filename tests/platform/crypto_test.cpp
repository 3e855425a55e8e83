// The cryptographic services of the platform layer, against published test
// vectors. Built for Linux (OpenSSL) and Windows (CNG) alike.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/platform/crypto.h"

namespace torvan {
namespace {

// Gives two lowercase digits per byte, so a digest comes out as 40 characters. The padding in the
// format keeps byte 0x0a as "0a". The buffer holds the two digits and the terminator.
std::string Hex(const std::array<std::uint8_t, 20>& digest) {
  std::string out;
  char two[3];
  for (std::uint8_t b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// The last piece may be short, since substr stops at the end: 56 bytes in pieces of 63 make one
// Update of 56. Empty data makes no Update at all, so Final must cope with that. A piece of 0
// would loop forever.
std::string Sha1Of(const std::string& data, std::size_t piece) {
  platform::Sha1 sha1;
  EXPECT_TRUE(sha1.Ok());
  for (std::size_t i = 0; i < data.size(); i += piece) sha1.Update(std::string_view(data).substr(i, piece));
  return Hex(sha1.Final());
}

TEST(Crypto, Sha1MatchesThePublishedVectorsInAnyPieces) {
  struct Case {
    std::string Data;
    std::string Digest;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{4096}, std::size_t{2000000}}) {
      // One byte at a time is left to the short inputs; the long one would need a million Update
      // calls.
      if (piece == 1 && c.Data.size() > 1000) continue;
      EXPECT_EQ(Sha1Of(c.Data, piece), c.Digest) << c.Data.size() << " bytes in pieces of " << piece;
    }
  }
}

TEST(Crypto, Base64MatchesTheStandardsVectors) {
  // The last input is built with its length, because a plain literal would end at its zero byte.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},           {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF\x00", 4), "+/+/AA=="},
  };
  for (const auto& [plain, encoded] : cases) EXPECT_EQ(platform::Base64(plain), encoded) << plain;
}

TEST(Crypto, RandomBytesDifferEachTime) {
  std::string a(32, '\0');
  std::string b(32, '\0');
  ASSERT_TRUE(platform::RandomBytes(a.data(), a.size()));
  ASSERT_TRUE(platform::RandomBytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  // Catches a call that reports success but leaves the buffer unfilled.
  EXPECT_NE(a, std::string(32, '\0'));
  EXPECT_TRUE(platform::RandomBytes(nullptr, 0));
}

TEST(Crypto, SecureZeroClearsEveryByte) {
  std::string secret = "a token that must not stay in memory";
  platform::SecureZero(secret.data(), secret.size());
  EXPECT_EQ(secret, std::string(secret.size(), '\0'));
}

}  // namespace
}  // namespace torvan
