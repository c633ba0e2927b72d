#pragma once
// Numbers stored in file bytes, least (LE) or most (BE) significant byte first.
// The one place that knows how: every reader, codec and writer loads through here.
#include <cstdint>

inline uint16_t GetU16LE(const uint8_t* P) { return static_cast<uint16_t>(P[0] | (P[1] << 8)); }
inline uint16_t GetU16BE(const uint8_t* P) { return static_cast<uint16_t>((P[0] << 8) | P[1]); }
inline uint32_t GetU32LE(const uint8_t* P) {
  return uint32_t(P[0]) | (uint32_t(P[1]) << 8) | (uint32_t(P[2]) << 16) | (uint32_t(P[3]) << 24);
}
inline uint32_t GetU32BE(const uint8_t* P) {
  return (uint32_t(P[0]) << 24) | (uint32_t(P[1]) << 16) | (uint32_t(P[2]) << 8) | uint32_t(P[3]);
}
inline uint64_t GetU64LE(const uint8_t* P) { return uint64_t(GetU32LE(P)) | (uint64_t(GetU32LE(P + 4)) << 32); }
inline uint64_t GetU64BE(const uint8_t* P) { return (uint64_t(GetU32BE(P)) << 32) | uint64_t(GetU32BE(P + 4)); }
inline int16_t GetS16LE(const uint8_t* P) { return static_cast<int16_t>(GetU16LE(P)); }
inline int32_t GetS32LE(const uint8_t* P) { return static_cast<int32_t>(GetU32LE(P)); }

// The same, in the byte order a file declares.
inline uint16_t GetU16(const uint8_t* P, bool BigEndian) { return BigEndian ? GetU16BE(P) : GetU16LE(P); }
inline uint32_t GetU32(const uint8_t* P, bool BigEndian) { return BigEndian ? GetU32BE(P) : GetU32LE(P); }
inline uint64_t GetU64(const uint8_t* P, bool BigEndian) { return BigEndian ? GetU64BE(P) : GetU64LE(P); }

inline void PutU16LE(uint8_t* P, uint16_t V) {
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
}
inline void PutU32LE(uint8_t* P, uint32_t V) {
  for (int i = 0; i < 4; ++i) P[i] = static_cast<uint8_t>(V >> (8 * i));
}
