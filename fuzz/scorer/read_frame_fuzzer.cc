// Feeds arbitrary worker output to read_frame, frame after frame, and runs
// the reply rules on whatever it accepts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "scorer/frame.h"
#include "scorer/reply_rules.h"

namespace {

// Serves frames from the fuzzer's buffer, which it borrows and does not copy, so the buffer must
// outlive it.
class BufferSource : public kestrune::scorer::ByteSource {
 public:
  BufferSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool read_exact(char* out, size_t size) override {
    // position_ never passes size_, so the subtraction cannot wrap, whereas adding size to
    // position_ could. A short read fails without consuming anything.
    if (size_ - position_ < size) return false;
    std::memcpy(out, data_ + position_, size);
    position_ += size;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrune::scorer;
  BufferSource source(data, size);
  const std::vector<std::string> ids = {"a", "b"};
  // Bounds the work for one input; a frame that fails to read ends the loop sooner.
  for (int frame = 0; frame < 16; ++frame) {
    auto reply = read_frame(source);
    if (!reply.ok()) break;
    (void)CheckEnvelope(*reply, 1);
    (void)CheckError(*reply);
    (void)ExpectReady(*reply, "loaded");
    (void)ReadScores(*reply, "r", ids);
  }
  return 0;
}
