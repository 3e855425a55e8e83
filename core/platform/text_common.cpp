/*
 * Decodes and encodes UTF-8 one character at a time, recognises white space and writes Base64, all
 * without calling the system. The functions share no state: a caller walks a text by passing the
 * same index to NextUtf8 again and again, and builds one by appending to its own string. The
 * encoding side doesn't check its input, while the decoding side rejects malformed bytes.
 */
#include "core/platform/crypto.h"
#include "core/platform/unicode.h"

#include <algorithm>

namespace torvan::platform {

// Needs i < text.size(), as the lead byte is read unchecked. For E2 82 AC the lead leaves 2, then
// 2 * 64 + 2 = 130, then 130 * 64 + 44 = 8364, which is U+20AC.
std::int32_t NextUtf8(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned lead = byte(i++);
  if (lead < 0x80) return static_cast<std::int32_t>(lead);
  // The trail bytes a lead allows and the range of its first trail byte,
  // which keeps out overlong forms, surrogates and values past U+10FFFF.
  int trail = 0;
  unsigned low = 0x80, high = 0xBF;
  std::int32_t c = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    c = static_cast<std::int32_t>(lead & 0x1F);
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    c = static_cast<std::int32_t>(lead & 0x0F);
    // After E0 a trail byte below A0 would encode a value under U+0800, which fits in two bytes.
    // After ED, one above 9F would give a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    c = static_cast<std::int32_t>(lead & 0x07);
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A stray trail byte (80 to BF), C0, C1 or anything from F5 up can't start a character; only
    // that byte is consumed.
    return -1;
  }
  for (int k = 0; k < trail; ++k) {
    if (i == text.size()) return -1;
    const unsigned b = byte(i);
    // The offending byte is not consumed, so E2 82 41 gives -1 and the next call reads 41 as "A".
    if (b < low || b > high) return -1;
    c = (c << 6) | static_cast<std::int32_t>(b & 0x3F);
    ++i;
    // The narrowed range holds for the first trail byte only.
    low = 0x80;
    high = 0xBF;
  }
  return c;
}

std::size_t Utf8Length(char32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  return 4;
}

// The lead byte takes the top bits and each trail byte six more: U+00E9 becomes C3 (C0 | 3) and A9
// (80 | 29).
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsWhiteSpace(char32_t c) {
  // Unicode's White_Space property: 25 code points, unchanged since 6.3.
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string Base64(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes gives four characters, so 4 bytes need 4 * (6 / 3) = 8.
  out.reserve(4 * ((data.size() + 2) / 3));
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, data.size() - i);
    // Bytes are packed from the top of 24 bits, with missing ones left zero. "Ma" gives 4D6100,
    // whose six-bit groups 19, 22 and 4 are "TWE"; the fourth place becomes "=".
    std::uint32_t v = std::uint32_t(static_cast<unsigned char>(data[i])) << 16;
    if (n > 1) v |= std::uint32_t(static_cast<unsigned char>(data[i + 1])) << 8;
    if (n > 2) v |= std::uint32_t(static_cast<unsigned char>(data[i + 2]));
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[v & 63] : '=';
  }
  return out;
}

}  // namespace torvan::platform
