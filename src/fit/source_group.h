// SourceGroup: one selectable group of a fit request, in source order.
#ifndef KESTRUNE_FIT_SOURCE_GROUP_H_
#define KESTRUNE_FIT_SOURCE_GROUP_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

struct SourceGroup {
  std::string id;                // checked with validate_id
  std::string text;              // what the scorer reads and guide_count sizes
  std::vector<uint64_t> indices;  // input positions the group stands for
  bool required = false;         // a required group is never dropped

  friend bool operator==(const SourceGroup&, const SourceGroup&) = default;
};

}  // namespace kestrune

#endif  // KESTRUNE_FIT_SOURCE_GROUP_H_
