// Log folding and compaction on arbitrary bytes: folding valid UTF-8 must
// decode back exactly, and hostile folded text must neither crash nor grow
// past the unfolding limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "transforms/log_fold.h"
#include "transforms/logs.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace log_fold = kestrune::log_fold;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // A real fold always decodes back. Text left as it was decodes back only
  // when it does not already read as folded text, and the check says which.
  const std::string folded = log_fold::fold_log(text);
  if (!kestrune::IsValidUtf8(text)) {
    Check(folded == text && !log_fold::round_trips(text, folded));
  } else if (folded != text) {
    Check(log_fold::unfold_log(folded) == text && log_fold::round_trips(text, folded));
  } else {
    Check(log_fold::round_trips(text, folded) == (log_fold::unfold_log(folded) == text));
  }

  constexpr size_t kLimit = 1 << 16;
  const std::string unfolded = log_fold::unfold_log(text, kLimit);
  Check(unfolded == text || unfolded.size() <= kLimit);
  (void)log_fold::round_trips(unfolded, text);
  auto decoded = log_fold::decode_text(text);
  Check(decoded.ok() == kestrune::IsValidUtf8(text));

  // Compaction never lengthens a line-feed-free text, and a second pass over
  // bare line feeds changes nothing: no run of three survives.
  const std::string compacted = kestrune::logs::compact(text, size > 0 && data[0] % 2 == 0);
  if (text.find('\n') == std::string_view::npos) Check(compacted.size() <= text.size());
  if (compacted.find('\r') == std::string::npos && !compacted.ends_with('\n')) {
    Check(kestrune::logs::compact(compacted, false) == compacted);
  }
  return 0;
}
