// The transform pipeline: one input (bytes and a ContentKind) becomes a
// smaller output under a CompressionPolicy, measured at every step with a
// token estimator.
//
// It always redacts secrets first, computes the protected segments, then
// tries the mode-table transforms the policy selects, one after another,
// keeping a result only when it saves tokens within the level's cap and
// passes its safety checks. Every decision is recorded in the report.
//
// A run is synchronous on the calling thread and keeps nothing between runs.
#ifndef KESTRUNE_COMPRESS_PIPELINE_H_
#define KESTRUNE_COMPRESS_PIPELINE_H_

#include <string>

#include "base/kestrune_error.h"
#include "compress/compression_policy.h"
#include "compress/compression_report.h"
#include "compress/content_kind.h"
#include "tokenizer/token_estimator.h"

namespace kestrune {

struct CompressionInput {
  std::string content;
  ContentKind kind = ContentKind::kAuto;
};

struct CompressionOutput {
  CompressionReport report;
  std::string output;
};

// Errors: the policy's validation error; "invalid JSON: " + the parser's
// message for a JSON kind that does not parse; "data collides with folded
// codec syntax" for JSON that already holds the codec's frames, which would
// not decode back; "secret redaction left the JSON input unparseable" when a
// match started or ended inside an escape; the explicit TOON step's errors.
// A transform that fails or does not pay is reported, not an error.
KestruneResult<CompressionOutput> compress_with_estimator(CompressionInput input,
                                                          const CompressionPolicy& policy,
                                                          const TokenEstimator& estimator);

}  // namespace kestrune

#endif  // KESTRUNE_COMPRESS_PIPELINE_H_
