/*
 * Validates the scorer's five free-form strings through one loop of field pointers, so the first
 * bad field decides which error is returned.
 */
#include "fit/scorer_info.h"

#include "fit/bounded_metadata.h"

namespace kestrune {

FitStatus ScorerInfo::validate() const {
  for (const std::string* field : {&revision, &manifest_hash, &runtime_id, &device, &precision}) {
    if (FitStatus status = bounded_metadata(*field, 256); !status) return status;
  }
  if (qualification != "unqualified") {
    return FitError::InvalidInput("invalid scorer qualification");
  }
  return {};
}

}  // namespace kestrune
