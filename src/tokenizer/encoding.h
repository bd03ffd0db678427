// Encoding: one byte-pair encoding (o200k_base or cl100k_base) built from
// the vocabulary embedded in the binary at build time.
//
// An Encoding is immutable once built and may be shared by any number of
// threads. The vocabulary's lookup tables are generated at build time
// (tools/vocab/embed_vocabulary.js), so building one only binds them;
// callers still build each encoding at most once per process (see
// bundled_encoding.h) and borrow it afterwards. Count and Encode allocate
// per call only, never per piece once their buffers have grown.
#ifndef KESTRUNE_TOKENIZER_ENCODING_H_
#define KESTRUNE_TOKENIZER_ENCODING_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrune::tokenizer {

enum class EncodingId : uint8_t { kO200kBase, kCl100kBase };

class Encoding {
 public:
  // Builds the encoding from the embedded vocabulary; the error is the
  // loader's own text.
  static Result<std::unique_ptr<const Encoding>, std::string> Build(EncodingId id);

  virtual ~Encoding() = default;

  // "o200k_base" or "cl100k_base".
  virtual std::string_view name() const = 0;

  // The number of tokens of `text` (REQUIRES: valid UTF-8), with the
  // encoding's special tokens allowed: a special-token text counts as that
  // single token. Equal to tiktoken's encode(text, "all").length.
  virtual size_t Count(std::string_view text) const = 0;

  // The token ranks of `text`, as Count() counts them.
  virtual std::vector<uint32_t> Encode(std::string_view text) const = 0;
};

}  // namespace kestrune::tokenizer

#endif  // KESTRUNE_TOKENIZER_ENCODING_H_
