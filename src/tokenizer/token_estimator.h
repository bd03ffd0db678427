// TokenEstimator: the interface through which the compression pipeline
// measures candidate bytes.
//
// Implementations are immutable and may be shared between threads.
#ifndef KESTRUNE_TOKENIZER_TOKEN_ESTIMATOR_H_
#define KESTRUNE_TOKENIZER_TOKEN_ESTIMATOR_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune {

struct EstimatorInfo {
  std::string name;      // "tiktoken"
  std::string encoding;  // the encoding name
  bool exact = true;
};

class TokenEstimator {
 public:
  virtual ~TokenEstimator() = default;
  virtual EstimatorInfo info() const = 0;
  // Tokens of `bytes`, decoded as UTF-8 with invalid sequences replaced by
  // U+FFFD, with special tokens allowed.
  virtual uint64_t count_bytes(std::string_view bytes) const = 0;
};

}  // namespace kestrune

#endif  // KESTRUNE_TOKENIZER_TOKEN_ESTIMATOR_H_
