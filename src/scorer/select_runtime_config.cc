/*
 * Turns approval text into a config in two stages, values first and files second. from_path and
 * from_json both go through parse, which reads the JSON shape and checks the values without
 * touching the disk; validate_assets then hashes the files those values name. The order matters,
 * since the paths are known to be absolute before one is opened. Reading and writing JSON share
 * one key table and one pair of index-to-field lookups, which keeps the two directions in step.
 */
#include "scorer/select_runtime_config.h"

#include <algorithm>
#include <utility>

#include "base/sha256.h"
#include "json/reader.h"
#include "scorer/file_access.h"
#include "scorer/unicode_space.h"

namespace kestrune::scorer {
namespace {

// A key's position here is its index in StringField and IntegerField, so the three lists must
// change together. The strings come first and the integers start at kFirstInteger.
constexpr std::string_view kKeys[] = {
    "python_executable",
    "python_sha256",
    "runtime_source",
    "runtime_source_sha256",
    "runtime_version",
    "bundle",
    "manifest_sha256",
    "revision",
    "device",
    "precision",
    "approved_by",
    "scratch_root",
    "startup_timeout_ms",
    "inference_timeout_ms",
    "cleanup_timeout_ms",
};
constexpr size_t kKeyCount = std::size(kKeys);
constexpr size_t kFirstInteger = 12;

// A JSON string can carry an escaped NUL, which would cut the path short once it is passed on as a
// C string.
bool IsAbsolutePath(std::string_view path) {
  return !path.empty() && path[0] == '/' && path.find('\0') == std::string_view::npos;
}

// Upper case is refused because digests are later compared as plain strings, not as numbers.
bool IsLowerHexDigest(std::string_view digest) {
  return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool IsVersionLabel(std::string_view version) {
  if (version.empty() || version.size() > 128) return false;
  return std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.' || c == '_';
  });
}

// Config deduces as const or non-const, so one table gives ReadShape a pointer to write through
// and to_json a pointer to read. The index must be below kFirstInteger.
template <typename Config>
auto* StringField(Config& config, size_t index) {
  decltype(&config.python_executable) fields[] = {
      &config.python_executable,
      &config.python_sha256,
      &config.runtime_source,
      &config.runtime_source_sha256,
      &config.runtime_version,
      &config.bundle,
      &config.manifest_sha256,
      &config.revision,
      &config.device,
      &config.precision,
      &config.approved_by,
      &config.scratch_root,
  };
  return fields[index];
}

template <typename Config>
auto* IntegerField(Config& config, size_t index) {
  decltype(&config.startup_timeout_ms) fields[] = {
      &config.startup_timeout_ms, &config.inference_timeout_ms, &config.cleanup_timeout_ms};
  // Index 12 maps to slot 0 and index 14 to slot 2; a smaller index would wrap around.
  return fields[index - kFirstInteger];
}

// Step 2: exactly the fifteen keys, each once and of its type.
RuntimeResult<SelectRuntimeConfig> ReadShape(std::string_view text) {
  auto parsed = json::Read(text);
  if (!parsed.ok() || !parsed->is_object()) return RuntimeError::kConfig;
  const json::Object& members = parsed->as_object();
  // With exactly fifteen members, and unknown or repeated keys refused below, no key can be
  // missing.
  if (members.size() != kKeyCount) return RuntimeError::kConfig;
  SelectRuntimeConfig config;
  bool seen[kKeyCount] = {};
  for (const json::Member& member : members) {
    size_t index = std::find(std::begin(kKeys), std::end(kKeys), member.key) - std::begin(kKeys);
    // An unknown key gives index 15, one past the end of seen, so that test has to come first.
    if (index == kKeyCount || seen[index]) return RuntimeError::kConfig;
    seen[index] = true;
    if (index < kFirstInteger) {
      if (!member.value.is_string()) return RuntimeError::kConfig;
      *StringField(config, index) = member.value.as_string();
    } else {
      if (!member.value.is_unsigned()) return RuntimeError::kConfig;
      *IntegerField(config, index) = member.value.as_unsigned();
    }
  }
  return config;
}

bool InRange(uint64_t value, uint64_t low, uint64_t high) { return value >= low && value <= high; }

}  // namespace

RuntimeResult<SelectRuntimeConfig> SelectRuntimeConfig::from_path(const std::string& path) {
  auto text = read_bounded(path, kApprovalLimit);
  if (!text.ok()) return text.error();
  return from_json(*text);
}

RuntimeResult<SelectRuntimeConfig> SelectRuntimeConfig::from_json(std::string_view text) {
  auto config = parse(text);
  if (!config.ok()) return config;
  if (auto assets = config->validate_assets(); !assets.ok()) return assets.error();
  return config;
}

RuntimeResult<SelectRuntimeConfig> SelectRuntimeConfig::parse(std::string_view text) {
  // Text given straight to from_json or parse has not passed the bounded read in from_path, so the
  // limit is applied here too.
  if (text.size() > kApprovalLimit) return RuntimeError::kConfig;
  auto shaped = ReadShape(text);
  if (!shaped.ok()) return shaped;
  const SelectRuntimeConfig& c = *shaped;
  if (!IsAbsolutePath(c.python_executable) || !IsAbsolutePath(c.runtime_source) ||
      !IsAbsolutePath(c.bundle) || !IsAbsolutePath(c.scratch_root)) {
    return RuntimeError::kConfig;
  }
  if (!IsLowerHexDigest(c.python_sha256) || !IsLowerHexDigest(c.runtime_source_sha256) ||
      !IsLowerHexDigest(c.manifest_sha256) || !IsLowerHexDigest(c.revision)) {
    return RuntimeError::kConfig;
  }
  if (!IsVersionLabel(c.runtime_version)) return RuntimeError::kConfig;
  if (IsBlank(c.approved_by) || c.approved_by.size() > 256) return RuntimeError::kConfig;
  // Device and precision are accepted only as a pair: "cpu" with the autocast precision fails
  // although each value is valid alone.
  bool cpu = c.device == "cpu" && c.precision == "fp32";
  bool cuda = c.device == "cuda:0" && c.precision == "fp32-parameters-bf16-autocast";
  if (!cpu && !cuda) return RuntimeError::kConfig;
  // Both ends are inclusive: an inference limit of 1000 or 30000 passes, 999 or 30001 does not.
  if (!InRange(c.startup_timeout_ms, 1, 120000) || !InRange(c.inference_timeout_ms, 1000, 30000) ||
      !InRange(c.cleanup_timeout_ms, 1, 1000)) {
    return RuntimeError::kConfig;
  }
  return shaped;
}

RuntimeResult<std::string> RuntimeSourceDigest(const std::string& canonical_root) {
  std::string buffer;
  for (std::string_view name : kRuntimeFiles) {
    auto canonical = CanonicalPath(JoinPath(canonical_root, name));
    // The check is on the resolved path, so a link inside the root that leads out of it is
    // refused.
    if (!canonical || !PathInside(canonical_root, *canonical)) return RuntimeError::kConfig;
    auto content = read_bounded(*canonical, kRuntimeFileLimit);
    if (!content.ok()) return content.error();
    buffer.append(name);
    buffer.push_back('\0');
    buffer.append(*content);
    buffer.push_back('\0');
  }
  return hex_sha256(buffer);
}

RuntimeStatus SelectRuntimeConfig::validate_assets() const {
  {
    // The inner block frees the interpreter's bytes, up to 64 MiB, before the other assets are
    // read.
    auto interpreter = read_bounded(python_executable, kInterpreterLimit);
    if (!interpreter.ok() || hex_sha256(*interpreter) != python_sha256) {
      return RuntimeError::kConfig;
    }
  }
  auto root = CanonicalPath(runtime_source);
  if (!root) return RuntimeError::kConfig;
  auto entries = ListDirectory(*root);
  if (!entries) return RuntimeError::kConfig;
  // The digest covers only the named files, so an extra entry would not change it and has to be
  // caught here. A missing file passes this loop and fails in RuntimeSourceDigest.
  for (const std::string& entry : *entries) {
    bool known = entry == "__pycache__" ||
                 std::find(std::begin(kRuntimeFiles), std::end(kRuntimeFiles), entry) !=
                     std::end(kRuntimeFiles);
    if (!known) return RuntimeError::kConfig;
  }
  auto digest = RuntimeSourceDigest(*root);
  if (!digest.ok() || *digest != runtime_source_sha256) return RuntimeError::kConfig;
  if (!IsDirectory(scratch_root) || !IsDirectory(bundle)) return RuntimeError::kConfig;
  auto manifest = read_bounded(JoinPath(bundle, kManifestName), kManifestLimit);
  // The hash is compared before parsing, so the JSON reader sees only the pinned bytes.
  if (!manifest.ok() || hex_sha256(*manifest) != manifest_sha256) return RuntimeError::kConfig;
  auto parsed = json::Read(*manifest);
  if (!parsed.ok()) return RuntimeError::kConfig;
  const json::Value* pinned = parsed->find("revision");
  // Ties the approval to the bundle: the revision it states must be the one the pinned manifest
  // records.
  if (pinned == nullptr || !pinned->is_string() || pinned->as_string() != revision) {
    return RuntimeError::kConfig;
  }
  return {};
}

ScorerInfo SelectRuntimeConfig::scorer_info() const {
  ScorerInfo info;
  info.revision = revision;
  info.manifest_hash = manifest_sha256;
  // Version "1.2" gives "kestrune-select-runtime/1.2:" followed by the 64 digest characters.
  info.runtime_id = "kestrune-select-runtime/" + runtime_version + ":" + runtime_source_sha256;
  info.device = device;
  info.precision = precision;
  info.qualification = "unqualified";
  return info;
}

json::Value SelectRuntimeConfig::to_json() const {
  json::Object object;
  object.reserve(kKeyCount);
  for (size_t i = 0; i < kKeyCount; ++i) {
    json::Value value = i < kFirstInteger ? json::Value(*StringField(*this, i))
                                          : json::Value(*IntegerField(*this, i));
    object.push_back({std::string(kKeys[i]), std::move(value)});
  }
  return json::Value(std::move(object));
}

}  // namespace kestrune::scorer
