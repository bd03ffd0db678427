// The pipeline's optional stages: keeping the original input in the
// retrieval store, and the lossy reduction of JSON arrays. (The explicit
// TOON step lives with the pipeline itself.)
//
// Neither stage fails the run because a store cannot be opened or refuses
// bytes: the original is then simply not kept, and every dropped element
// whose bytes were not stored is put back in place of its marker, so the
// output never points at data that is nowhere.
//
// Thread-safe: the process-local store that in-memory retrieval uses is
// shared by every run and serialises its own calls.
#ifndef KESTRUNE_COMPRESS_OPTIONAL_STAGES_H_
#define KESTRUNE_COMPRESS_OPTIONAL_STAGES_H_

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/kestrune_error.h"
#include "compress/pipeline.h"
#include "compress/transform_step.h"
#include "retrieval/retrieval_store.h"

namespace kestrune {

// Rounds of the keep-ratio search after the first pass.
inline constexpr int kKeepRatioSearchRounds = 12;

// Stores the original when the policy asks for it; the record of what
// happened, or nullopt when nothing was asked. Never an error.
std::optional<RetrievalReport> keep_original(const CompressionInput& input,
                                             const CompressionPolicy& policy);

// Lossy mode: tries pruning against the deferred folds run on a work copy
// and keeps whichever is smaller; updates the state and the retrieval record.
// Errors only when a pruned value cannot be serialised or a dropped element
// does not read back as JSON (both internal faults).
KestruneResult<PruningReport> apply_lossy_reduction(const std::vector<const ModeEntry*>& deferred,
                                                    const TransformContext& context,
                                                    TransformState* state,
                                                    std::optional<RetrievalReport>* retrieval);

// The search over keep ratios: 12 bisection rounds between `low` and 1.0,
// moving up while `fits(mid)` holds. The largest ratio that fitted, or
// `low` when none did. `fits` is called exactly 12 times.
double bisect_keep_ratio(double low, const std::function<bool(double)>& fits);

// The store that in-memory retrieval puts dropped elements into: one per
// process, living as long as the process, so markers stay resolvable after
// the run that wrote them.
RetrievalStore& process_local_store();

// The sum of the lengths of every array in the JSON `text`, nested ones
// included; 0 when it does not parse.
uint64_t count_array_items(std::string_view text);

// The number of objects in the JSON `text` that have a "$kr_ref" member;
// 0 when it does not parse.
uint64_t count_retrieval_markers(std::string_view text);

}  // namespace kestrune

#endif  // KESTRUNE_COMPRESS_OPTIONAL_STAGES_H_
