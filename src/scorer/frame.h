// The worker protocol's frames: a 4-byte little-endian length, then that
// many bytes of JSON text.
//
// read_frame reads one reply frame and checks it against the reply shapes
// (envelope with protocol_version, request_id, op and body; body one of
// Ready, Scores, Error or Closed, matched in that order, with no extra key
// at any depth). The value it returns is rebuilt from the matched shapes.
// EncodeRequest writes a request envelope compactly, in key order.
//
// Thread-safe: no state. read_frame runs on a worker's reader thread.
#ifndef KESTRUNE_SCORER_FRAME_H_
#define KESTRUNE_SCORER_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/runtime_error.h"
#include "json/value.h"

namespace kestrune::scorer {

inline constexpr uint64_t kProtocolVersion = 2;
inline constexpr size_t kScoreRequestLimit = 1048576;
inline constexpr size_t kOtherRequestLimit = 4096;
inline constexpr size_t kScoresReplyLimit = 65536;
inline constexpr size_t kOtherReplyLimit = 4096;

// Where read_frame gets its bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills `data` with exactly `size` bytes; false on a read error or when
  // the stream ends first.
  virtual bool read_exact(char* data, size_t size) = 0;
};

// One reply envelope, or Failure (stream) or InvalidResponse (content).
RuntimeResult<json::Value> read_frame(ByteSource& source);

// The checks of read_frame on a frame's payload of `payload.size()` bytes.
RuntimeResult<json::Value> ParseReply(std::string_view payload);

// The compact request envelope {protocol_version, request_id, op, body}.
std::string EncodeRequest(uint64_t request_id, std::string_view op, json::Value body);

// The request frame limit of `op`.
inline size_t RequestLimit(std::string_view op) {
  return op == "score" ? kScoreRequestLimit : kOtherRequestLimit;
}

}  // namespace kestrune::scorer

#endif  // KESTRUNE_SCORER_FRAME_H_
