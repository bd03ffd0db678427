// One step of the pipeline: running a mode-table entry on the current text
// with its checks. Shared by the pipeline and its optional lossy stage,
// which runs deferred entries on a work copy.
#ifndef KESTRUNE_COMPRESS_TRANSFORM_STEP_H_
#define KESTRUNE_COMPRESS_TRANSFORM_STEP_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compress/compression_policy.h"
#include "compress/compression_report.h"
#include "compress/content_kind.h"
#include "compress/mode_table.h"
#include "tokenizer/token_estimator.h"

namespace kestrune {

// What stays fixed for a whole run.
struct TransformContext {
  const CompressionPolicy& policy;
  const TokenEstimator& estimator;
  ContentKind kind;
  std::vector<std::string> segments;  // protected segments of the redacted text
};

// The current text with its count, and what has been reported so far.
struct TransformState {
  std::string current;
  uint64_t tokens = 0;
  std::vector<TransformReport> reports;
  std::vector<PipelineWarning> warnings;
};

// Runs one entry on state->current; on acceptance the candidate becomes the
// current text. Always appends exactly one report.
void run_transform_entry(const ModeEntry& entry, const TransformContext& context,
                         TransformState* state);

// A skipped report: before = after = tokens.
TransformReport skipped_at(std::string name, std::string_view version, uint64_t tokens,
                           SkipReason reason);

// The warning for a transform whose candidate failed a safety check.
PipelineWarning safety_downgrade_warning(std::string_view name);

}  // namespace kestrune

#endif  // KESTRUNE_COMPRESS_TRANSFORM_STEP_H_
