// Applies the text transforms to one file for measure_text_transforms.sh.
//
//   apply_text_transforms <input> <output prefix>
//
// writes <prefix>.fold, .compact, .compact_ts, .review and .summary, and
// exits non-zero unless the folded text decodes back to the input byte for
// byte.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "transforms/diff.h"
#include "transforms/log_fold.h"
#include "transforms/logs.h"

namespace {

bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: apply_text_transforms <input> <output prefix>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 2;
  }
  const std::string original = buffer.str();
  const std::string prefix = argv[2];
  namespace kr = kestrune;
  const std::string folded = kr::log_fold::fold_log(original);
  const bool written = Write(prefix + ".fold", folded) &&
                       Write(prefix + ".compact", kr::logs::compact(original, false)) &&
                       Write(prefix + ".compact_ts", kr::logs::compact(original, true)) &&
                       Write(prefix + ".review", kr::diff::compact_diff(original, true)) &&
                       Write(prefix + ".summary", kr::diff::compact_diff(original, false));
  if (!written) {
    std::cerr << "cannot write " << prefix << ".*\n";
    return 2;
  }
  const bool exact = kr::log_fold::unfold_log(folded, original.size()) == original &&
                     kr::log_fold::round_trips(original, folded);
  std::cout << argv[1] << ": " << (folded == original ? "not folded" : "folded")
            << (exact ? ", decodes back byte for byte\n" : ", DECODE MISMATCH\n");
  return exact ? 0 : 1;
}
