// SelectRuntimeConfig: a fully validated scorer runtime approval.
//
// The approval file pins the interpreter, the runtime source, the model
// bundle and its manifest by SHA-256 digest, and fixes the device, the
// precision and the three time limits. A config exists only after every
// value and every pinned asset passed; it is immutable afterwards, so any
// thread may read it without a lock. Every failure here is Config, with no
// hint of which check failed.
#ifndef KESTRUNE_SCORER_SELECT_RUNTIME_CONFIG_H_
#define KESTRUNE_SCORER_SELECT_RUNTIME_CONFIG_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/runtime_error.h"
#include "fit/scorer_info.h"
#include "json/value.h"

namespace kestrune::scorer {

inline constexpr size_t kApprovalLimit = 16384;
inline constexpr size_t kInterpreterLimit = 67108864;
inline constexpr size_t kRuntimeFileLimit = 262144;
inline constexpr size_t kManifestLimit = 65536;
inline constexpr std::string_view kManifestName = "ettin-manifest.json";

// The seven runtime files, in the order their digest covers them.
inline constexpr std::string_view kRuntimeFiles[] = {
    "__init__.py", "__main__.py",  "ettin.py",  "integrity.py",
    "protocol.py", "provision.py", "worker.py",
};

struct SelectRuntimeConfig {
  std::string python_executable;
  std::string python_sha256;
  std::string runtime_source;
  std::string runtime_source_sha256;
  std::string runtime_version;
  std::string bundle;
  std::string manifest_sha256;
  std::string revision;
  std::string device;
  std::string precision;
  std::string approved_by;
  std::string scratch_root;
  uint64_t startup_timeout_ms = 0;
  uint64_t inference_timeout_ms = 0;
  uint64_t cleanup_timeout_ms = 0;

  // Reads the approval file (at most 16384 bytes) and runs from_json.
  static RuntimeResult<SelectRuntimeConfig> from_path(const std::string& path);

  // Validates approval JSON text and then the assets it pins.
  static RuntimeResult<SelectRuntimeConfig> from_json(std::string_view text);

  // The value checks of from_json alone, touching no file. For callers that
  // verify assets separately (and for fuzzing the parser).
  static RuntimeResult<SelectRuntimeConfig> parse(std::string_view text);

  // Verifies the interpreter, runtime source, directories and manifest
  // against their pins. Reads files; writes nothing.
  RuntimeStatus validate_assets() const;

  // The scorer description receipts carry.
  ScorerInfo scorer_info() const;

  // The approval as a JSON object with its fifteen keys in file order.
  json::Value to_json() const;
};

// The runtime source digest: SHA-256 over each of the seven names and
// contents, each followed by one zero byte, read under `canonical_root`.
// Config when a file escapes the root, is missing or is too large.
RuntimeResult<std::string> RuntimeSourceDigest(const std::string& canonical_root);

}  // namespace kestrune::scorer

#endif  // KESTRUNE_SCORER_SELECT_RUNTIME_CONFIG_H_
