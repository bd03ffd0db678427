/*
 * Checks compression policies and builds them. The builder's setters only record values in one
 * policy, without checking them, so they may be called in any order; build then validates the
 * whole and returns a copy. validate reports the first rule broken, in the order written, and uses
 * ShortestDecimal to show an offending ratio in its message.
 */
#include "compress/compression_policy.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/quoted.h"

namespace kestrune {

// Without a precision, to_chars yields the fewest digits that read back to the same double. The
// digits are then placed by where the decimal point falls. NaN and infinity return early because
// they have no digits or exponent to split.
std::string ShortestDecimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The longest scientific form of a double takes 24 characters, as in -2.2250738585072014e-308,
  // so the conversion always fits and its error code need not be read.
  char buffer[64];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  // buffer: [-]d[.ddd]e[+-]xx → sign, digits and exponent, then lay the
  // digits out without an exponent.
  std::string_view text(buffer, end - buffer);
  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  const int point = exponent + 1;  // digits before the decimal point
  // The sign is already in out, so negative zero prints as "-0".
  if (digits == "0") return out + "0";
  // Three layouts. 1e-07 has point -6, giving "0.", six zeros and "1". 1.5e+03 has digits "15" and
  // point 4, giving "1500". 1.25e+01 has digits "125" and point 2, giving "12.5".
  if (point <= 0) {
    out += "0." + std::string(-point, '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out += digits + std::string(point - digits.size(), '0');
  } else {
    out += digits.substr(0, point) + "." + digits.substr(point);
  }
  return out;
}

KestruneStatus validate(const CompressionPolicy& policy) {
  if (policy.pruning) {
    const std::optional<double>& keep = policy.pruning->keep_ratio;
    // Either setting alone is enough. Presence is what counts, so a target of 0 tokens also
    // satisfies this rule.
    if (!keep && !policy.target_tokens) {
      return KestruneError::Config("pruning requires target_tokens or keep_ratio");
    }
    // Written as a negated range so that NaN, which fails every comparison, is rejected too. The
    // ratio for lossy_ratio below is tested the same way, but there 0 is allowed.
    if (keep && !(*keep > 0.0 && *keep <= 1.0)) {
      return KestruneError::Config("keep_ratio must be greater than 0 and at most 1");
    }
  }
  for (const std::string& name : policy.disabled) {
    if (name == "secret_redaction") {
      return KestruneError::Config(
          "secret_redaction cannot be disabled via CompressionPolicy.disabled");
    }
  }
  // Applies even when lossy is off, so an out-of-range ratio is refused although the lossy rules
  // below are skipped.
  if (!(policy.lossy_ratio >= 0.0 && policy.lossy_ratio <= 1.0)) {
    return KestruneError::Config("lossy_ratio must be between 0.0 and 1.0, got " +
                                 ShortestDecimal(policy.lossy_ratio));
  }
  if (policy.lossy) {
    if (policy.retrieval_backend != "filesystem") {
      return KestruneError::Config(
          "lossy pruning requires a durable retrieval backend (\"filesystem\"); " +
          Quoted(policy.retrieval_backend) + " would make dropped items unrecoverable");
    }
    // The effective value is tested, so a policy that sets no expiry passes with the default of
    // 604800 seconds. The minimum of 86400 seconds is one day: 86399 is refused and 86400
    // accepted.
    const uint64_t ttl = policy.effective_ttl_seconds();
    if (ttl < 86400) {
      return KestruneError::Config("lossy pruning requires retrieval_ttl_seconds >= 86400 (got " +
                                   std::to_string(ttl) +
                                   "); a near-immediate expiry has no real recoverability");
    }
  }
  return {};
}

// disable, enable and preserve_path add to their lists on each call; the other setters overwrite,
// so their last call wins. No setter removes an entry or makes an optional field absent again.
CompressionPolicyBuilder& CompressionPolicyBuilder::disable(std::string name) {
  policy_.disabled.push_back(std::move(name));
  return *this;
}
CompressionPolicyBuilder& CompressionPolicyBuilder::enable(std::string name) {
  policy_.enabled.push_back(std::move(name));
  return *this;
}
CompressionPolicyBuilder& CompressionPolicyBuilder::target_tokens(uint64_t tokens) {
  policy_.target_tokens = tokens;
  return *this;
}
// An explicit 0 is kept and does not fall back to the default, so a lossy policy with it fails
// validation.
CompressionPolicyBuilder& CompressionPolicyBuilder::retrieval_ttl_seconds(uint64_t seconds) {
  policy_.retrieval_ttl_seconds = seconds;
  return *this;
}
CompressionPolicyBuilder& CompressionPolicyBuilder::retrieval_budget_bytes(uint64_t bytes) {
  policy_.retrieval_budget_bytes = bytes;
  return *this;
}
// Replaces the whole pruning record. Passing one without keep_ratio drops an earlier ratio, and
// build then needs target_tokens.
CompressionPolicyBuilder& CompressionPolicyBuilder::pruning(PruningPolicy pruning) {
  policy_.pruning = pruning;
  return *this;
}
CompressionPolicyBuilder& CompressionPolicyBuilder::retrieval_holder(std::string holder) {
  policy_.retrieval_holder = std::move(holder);
  return *this;
}
CompressionPolicyBuilder& CompressionPolicyBuilder::retrieval_backend(std::string backend) {
  policy_.retrieval_backend = std::move(backend);
  return *this;
}
CompressionPolicyBuilder& CompressionPolicyBuilder::preserve_path(std::string path) {
  policy_.preserve_paths.push_back(std::move(path));
  return *this;
}
CompressionPolicyBuilder& CompressionPolicyBuilder::retrieval_root(std::string root) {
  policy_.retrieval_root = std::move(root);
  return *this;
}
CompressionPolicyBuilder& CompressionPolicyBuilder::lossy_ratio(double ratio) {
  policy_.lossy_ratio = ratio;
  return *this;
}
CompressionPolicyBuilder& CompressionPolicyBuilder::explicit_toon(bool on) {
  policy_.explicit_toon = on;
  return *this;
}
CompressionPolicyBuilder& CompressionPolicyBuilder::protect_last_user_message(bool on) {
  policy_.protect_last_user_message = on;
  return *this;
}
CompressionPolicyBuilder& CompressionPolicyBuilder::opt_in_transforms(bool on) {
  policy_.opt_in_transforms = on;
  return *this;
}
CompressionPolicyBuilder& CompressionPolicyBuilder::retain_original(bool on) {
  policy_.retain_original = on;
  return *this;
}
// Turning this on with all else at its defaults still validates, since the default backend and
// expiry meet the lossy rules.
CompressionPolicyBuilder& CompressionPolicyBuilder::lossy(bool on) {
  policy_.lossy = on;
  return *this;
}
CompressionPolicyBuilder& CompressionPolicyBuilder::in_memory_retrieval(bool on) {
  policy_.in_memory_retrieval = on;
  return *this;
}
CompressionPolicyBuilder& CompressionPolicyBuilder::level(CompressionLevel level) {
  policy_.level = level;
  return *this;
}
CompressionPolicyBuilder& CompressionPolicyBuilder::task_profile(TaskProfile profile) {
  policy_.task_profile = profile;
  return *this;
}

// Leaves the builder unchanged, so it can be adjusted after a failure and built again. Policies
// already returned are copies, which later setter calls do not alter.
KestruneResult<CompressionPolicy> CompressionPolicyBuilder::build() const {
  KestruneStatus status = validate(policy_);
  if (!status.ok()) return status.error();
  return policy_;
}

}  // namespace kestrune
