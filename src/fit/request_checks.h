// The checks every request kind, the fit session and the receipt reader
// share. They keep each value that enters or leaves a fit within the fixed
// limits (2 MiB of text, JSON depth 64, integers below 2^53, identifiers of
// 1 to 256 printable bytes) and free of detected secrets.
//
// Each returns the first failure it meets as a FitError with a fixed
// message; a secret is Safety, which says nothing about where it was found.
// Pure functions; safe on any thread.
#ifndef KESTRUNE_FIT_REQUEST_CHECKS_H_
#define KESTRUNE_FIT_REQUEST_CHECKS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/fit_error.h"
#include "fit/rendered_request.h"
#include "fit/source_group.h"
#include "json/value.h"

namespace kestrune {

inline constexpr size_t kMaxSourceBytes = 2097152;  // 2 MiB; equal is accepted
inline constexpr size_t kMaxJsonDepth = 64;         // the root is at depth 0
inline constexpr size_t kMaxIdBytes = 256;
inline constexpr size_t kMaxGroups = 512;
inline constexpr size_t kMaxScoringQueryBytes = 4096;

// True when `text` is valid UTF-8 holding no code point below U+0020 and
// none from U+007F to U+009F.
bool IsPrintableText(std::string_view text);

// Reads exactly one JSON value, rejecting repeated keys, non-finite numbers
// and nesting of 128 or more. Every read failure is InvalidInput
// "invalid or duplicate-key JSON"; text over 2 MiB is "source exceeds 2 MiB".
FitResult<json::Value> parse_json_unique(std::string_view text);

// Depth at most 64 ("JSON depth exceeds 64"); every number finite and, when
// integral, of magnitude below 2^53 ("unsafe JSON number").
FitStatus validate_json_structure(const json::Value& value);

// validate_json_structure, then the compact text must be valid and at most
// 2 MiB ("invalid JSON", "source exceeds 2 MiB").
FitStatus validate_json(const json::Value& value);

// The checked value with every integral float turned into the integer of
// the same value (-0.0 becomes 0), so 1.0 and 1e2 render as 1 and 100.
FitResult<json::Value> canonical_json_snapshot(json::Value value);

// Every string and object key (keys before their values) at most 2 MiB and
// free of secrets.
FitStatus scan_json(const json::Value& value);

// At most 2 MiB and free of secrets; the empty text passes.
FitStatus validate_text(std::string_view text);

// 1 to 256 printable bytes, not starting with "__kr_" unless
// `allow_reserved_prefix` ("invalid group ID"), and free of secrets.
FitStatus validate_id(std::string_view id, bool allow_reserved_prefix);

// A non-empty selection must list source group identifiers once each, in
// source order, and hold every required group; an empty one is allowed only
// when no group is required ("invalid survivor groups").
// REQUIRES: the source identifiers are unique, as every request kind and
// the session enforce.
FitStatus validate_survivors(const std::vector<SourceGroup>& source_groups,
                             const std::vector<std::string>& selection);

// The last gate for a candidate: at most 2 MiB ("candidate exceeds 2 MiB"),
// free of secrets, and a payload that agrees with its format and scope
// ("format/payload/scope mismatch"); a JSON body must also be a checked
// object.
FitStatus scan_rendered(const RenderedRequest& rendered);

// The same check for a caller that already holds `bytes`, the payload's
// bytes(), and need not take them again.
FitStatus scan_rendered(const RenderedRequest& rendered, std::string_view bytes);

}  // namespace kestrune

#endif  // KESTRUNE_FIT_REQUEST_CHECKS_H_
