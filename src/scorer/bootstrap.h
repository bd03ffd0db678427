// The fixed program text the interpreter runs with "-c" to load the
// approved runtime package from its source root and run it as a worker.
#ifndef KESTRUNE_SCORER_BOOTSTRAP_H_
#define KESTRUNE_SCORER_BOOTSTRAP_H_

#include <string_view>

namespace kestrune::scorer {

// 848 bytes: a line feed, then nineteen lines each ending in a line feed.
extern const std::string_view kBootstrapText;

}  // namespace kestrune::scorer

#endif  // KESTRUNE_SCORER_BOOTSTRAP_H_
