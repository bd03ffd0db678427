// The pipeline's optional stages: keeping the original input in the
// retrieval store, and the lossy reduction of JSON arrays. (The explicit
// TOON step lives with the pipeline itself.)
#ifndef KESTRUNE_COMPRESS_OPTIONAL_STAGES_H_
#define KESTRUNE_COMPRESS_OPTIONAL_STAGES_H_

#include <optional>
#include <vector>

#include "base/kestrune_error.h"
#include "compress/pipeline.h"
#include "compress/transform_step.h"

namespace kestrune {

// A Config error when the policy asks for a stage this build cannot run.
KestruneStatus require_optional_stages_supported(const CompressionPolicy& policy);

// Stores the original when the policy asks for it; the record of what
// happened, or nullopt when nothing was asked. Never an error.
std::optional<RetrievalReport> keep_original(const CompressionInput& input,
                                             const CompressionPolicy& policy);

// Lossy mode: tries pruning against the deferred folds run on a work copy
// and keeps whichever is smaller; updates the state and the retrieval record.
KestruneResult<PruningReport> apply_lossy_reduction(const std::vector<const ModeEntry*>& deferred,
                                                    const TransformContext& context,
                                                    TransformState* state,
                                                    std::optional<RetrievalReport>* retrieval);

}  // namespace kestrune

#endif  // KESTRUNE_COMPRESS_OPTIONAL_STAGES_H_
