// GroupScore: one relevance score for one group; higher is more relevant.
// Scores are accepted only when finite.
#ifndef KESTRUNE_FIT_GROUP_SCORE_H_
#define KESTRUNE_FIT_GROUP_SCORE_H_

#include <string>

namespace kestrune {

struct GroupScore {
  std::string id;
  double score = 0.0;

  friend bool operator==(const GroupScore&, const GroupScore&) = default;
};

}  // namespace kestrune

#endif  // KESTRUNE_FIT_GROUP_SCORE_H_
