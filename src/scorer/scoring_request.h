// OriginalScoringRequest: what a fit asks the scorer to rank, exactly as
// the fit supplied it (query and groups in the fit's order).
#ifndef KESTRUNE_SCORER_SCORING_REQUEST_H_
#define KESTRUNE_SCORER_SCORING_REQUEST_H_

#include <string>
#include <vector>

namespace kestrune::scorer {

struct OriginalScoringGroup {
  std::string id;
  std::string text;
};

struct OriginalScoringRequest {
  std::string query;
  std::vector<OriginalScoringGroup> groups;
};

}  // namespace kestrune::scorer

#endif  // KESTRUNE_SCORER_SCORING_REQUEST_H_
