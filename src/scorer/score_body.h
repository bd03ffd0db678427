// The "score" request body built from a fit's scoring request, after the
// request limits and the secret check.
//
// Thread-safe: a pure function.
#ifndef KESTRUNE_SCORER_SCORE_BODY_H_
#define KESTRUNE_SCORER_SCORE_BODY_H_

#include <cstddef>
#include <string_view>

#include "base/runtime_error.h"
#include "json/value.h"
#include "scorer/scoring_request.h"

namespace kestrune::scorer {

inline constexpr size_t kMaxQueryBytes = 4096;
inline constexpr size_t kMaxGroups = 512;
inline constexpr size_t kMaxGroupIdBytes = 256;
inline constexpr size_t kMaxScoreBodyBytes = 1048576;

// {schema_version 1, model_revision, query, groups [{id, text}]} for
// `revision`. RequestLimit when the query is blank or over 4096 bytes,
// there are not 1 to 512 groups, an id is empty, over 256 bytes or
// repeated, a text is empty, any string is not UTF-8, or the encoded body
// would not leave room for its frame in 1 MiB; Config when the encoded
// body holds a secret.
RuntimeResult<json::Value> BuildScoreBody(const OriginalScoringRequest& request,
                                          std::string_view revision);

}  // namespace kestrune::scorer

#endif  // KESTRUNE_SCORER_SCORE_BODY_H_
