// The codec: turns the pipeline's encodings back into plain JSON or text,
// and re-encodes JSON as TOON with proof that nothing changed.
//
// decode_json undoes the value dictionary first and the field folding
// second. TOON is written with 2-space indentation, comma delimiters and no
// key folding, and read strictly with the delimiter taken from each header
// and no path expansion. Errors are KestruneError: bad input is the
// invalid-input kind, failed serialisation or verification the internal one.
//
// Thread-safe: pure functions.
#ifndef KESTRUNE_COMPRESS_CODEC_H_
#define KESTRUNE_COMPRESS_CODEC_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/kestrune_error.h"
#include "json/value.h"

namespace kestrune::codec {

enum class DecodeFormat : uint8_t {
  kAuto,  // detect: log-fold header, else whichever of JSON and TOON reads
  kJson,  // JSON, possibly carrying dictionary and fold frames
  kToon,  // TOON text of such a JSON value
  kText,  // text, possibly in log-fold form
};

// The TOON text of the JSON `json_bytes`, verified to decode to an equal
// value.
KestruneResult<std::string> encode_toon(std::string_view json_bytes);

// The decoded bytes of `bytes` read as `format`.
KestruneResult<std::string> decode(std::string_view bytes, DecodeFormat format);

// JSON with dictionary and fold frames undone, compact; empty in, empty out.
KestruneResult<std::string> decode_json(std::string_view bytes);

// True when some object in the tree is exactly a value-dictionary frame
// ({"__kr_dict__": array, "__kr_data__": any}) or a field-folding frame
// ({"__kr_cols__": array of strings, "__kr_rows__": array}): such data would
// be ambiguous with the codec's own frames once folded, since decode_json
// would undo them too.
bool contains_folded_frame(const json::Value& value);

}  // namespace kestrune::codec

#endif  // KESTRUNE_COMPRESS_CODEC_H_
