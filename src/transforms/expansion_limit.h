// How much a decoder that copies names (fold frames, TOON table rows) may
// add to what it reads: 64 MiB, or 256 bytes for each byte of the encoded
// text when that is more, and never more than 1 GiB. The names are copied
// before the limit refuses them, so the limit is also the memory a hostile
// text can take; the encoded form of real data, whose repeated names are
// seldom more than a few times the bytes of their values, still decodes.
#ifndef KESTRUNE_TRANSFORMS_EXPANSION_LIMIT_H_
#define KESTRUNE_TRANSFORMS_EXPANSION_LIMIT_H_

#include <algorithm>
#include <cstdint>

namespace kestrune {

inline constexpr uint64_t kExpansionFloorBytes = uint64_t{64} << 20;
inline constexpr uint64_t kExpansionPerTextByte = 256;
inline constexpr uint64_t kExpansionCeilingBytes = uint64_t{1} << 30;

inline uint64_t ExpansionLimit(uint64_t text_bytes) {
  const uint64_t most = kExpansionCeilingBytes / kExpansionPerTextByte;
  return std::max(kExpansionFloorBytes, std::min(text_bytes, most) * kExpansionPerTextByte);
}

}  // namespace kestrune

#endif  // KESTRUNE_TRANSFORMS_EXPANSION_LIMIT_H_
