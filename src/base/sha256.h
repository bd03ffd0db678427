// SHA-256 digests, written as 64 lowercase hexadecimal characters.
// Thread-safe: no shared state.
#ifndef KESTRUNE_BASE_SHA256_H_
#define KESTRUNE_BASE_SHA256_H_

#include <string>
#include <string_view>

namespace kestrune {

// The SHA-256 of `bytes`, two lowercase hex digits per byte in digest order.
std::string hex_sha256(std::string_view bytes);

}  // namespace kestrune

#endif  // KESTRUNE_BASE_SHA256_H_
