// ScorerInfo: the six-string description of the pinned scorer runtime,
// derived from the approval file and recorded in receipts. Two are equal
// when all six strings are equal.
#ifndef KESTRUNE_FIT_SCORER_INFO_H_
#define KESTRUNE_FIT_SCORER_INFO_H_

#include <string>

#include "base/fit_error.h"

namespace kestrune {

struct ScorerInfo {
  std::string revision;
  std::string manifest_hash;
  std::string runtime_id;
  std::string device;
  std::string precision;
  std::string qualification;  // only "unqualified" is accepted

  // Each of the first five passes bounded_metadata(256), in order; then the
  // qualification must be "unqualified" (InvalidInput
  // "invalid scorer qualification").
  FitStatus validate() const;

  friend bool operator==(const ScorerInfo&, const ScorerInfo&) = default;
};

}  // namespace kestrune

#endif  // KESTRUNE_FIT_SCORER_INFO_H_
