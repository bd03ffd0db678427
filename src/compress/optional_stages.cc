#include "compress/optional_stages.h"

namespace kestrune {

// This build has no retrieval store yet. Keeping the original and lossy
// pruning both depend on one, and quietly skipping them would hand back
// output the caller believes is recoverable, so a policy that asks for
// either is refused.
KestruneStatus require_optional_stages_supported(const CompressionPolicy& policy) {
  if (policy.lossy) {
    return KestruneError::Config("lossy pruning is not available: this build has no retrieval store");
  }
  if (policy.retain_original) {
    return KestruneError::Config(
        "keeping the original is not available: this build has no retrieval store");
  }
  return {};
}

std::optional<RetrievalReport> keep_original(const CompressionInput&, const CompressionPolicy&) {
  return std::nullopt;
}

KestruneResult<PruningReport> apply_lossy_reduction(const std::vector<const ModeEntry*>&,
                                                    const TransformContext&, TransformState*,
                                                    std::optional<RetrievalReport>*) {
  return KestruneError::Config("lossy pruning is not available: this build has no retrieval store");
}

}  // namespace kestrune
