/*
 * Turns bytes into a JSON string by walking them one UTF-8 sequence at a time. Utf8Length decides
 * whether the next bytes are copied whole, replaced, or, for a single ASCII byte, possibly
 * escaped.
 */
#include "cli/json.h"

#include <cstdio>

namespace {
// Length of the valid UTF-8 sequence at P (at most End - P bytes), 0 when none:
// no overlong forms, no surrogates, nothing above U+10FFFF.
size_t Utf8Length(const unsigned char* P, const unsigned char* End) {
  // P must be below End, as P[0] is read unchecked. Later bytes are tested against left first, so
  // a sequence cut off by the end gives 0.
  const size_t left = size_t(End - P);
  const unsigned char c = P[0];
  auto follows = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < left && P[i] >= lo && P[i] <= hi;
  };
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 could only begin overlong forms and fall through to 0.
  if (c >= 0xC2 && c <= 0xDF) return follows(1) ? 2 : 0;
  if (c == 0xE0) return follows(1, 0xA0) && follows(2) ? 3 : 0;
  // After 0xED a second byte of 0xA0 or more would encode a surrogate, U+D800 to U+DFFF.
  if (c == 0xED) return follows(1, 0x80, 0x9F) && follows(2) ? 3 : 0;
  if (c >= 0xE1 && c <= 0xEF) return follows(1) && follows(2) ? 3 : 0;
  if (c == 0xF0) return follows(1, 0x90) && follows(2) && follows(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return follows(1) && follows(2) && follows(3) ? 4 : 0;
  if (c == 0xF4) return follows(1, 0x80, 0x8F) && follows(2) && follows(3) ? 4 : 0;
  return 0;
}
}  // namespace

std::string JsonString(const std::string& Text) {
  std::string s = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(Text.data());
  const unsigned char* end = p + Text.size();
  while (p < end) {
    const unsigned char c = *p;
    const size_t n = Utf8Length(p, end);
    if (n == 0) {
      // Only one byte is skipped: E2 82 41 gives two U+FFFD, then "A".
      s += "\xEF\xBF\xBD";
      ++p;
      continue;
    }
    if (n > 1) {
      s.append(reinterpret_cast<const char*>(p), n);
      p += n;
      continue;
    }
    ++p;
    switch (c) {
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      case '\b': s += "\\b"; break;
      case '\f': s += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", c);
          s += hex;
        } else {
          s += char(c);
        }
    }
  }
  return s + "\"";
}
