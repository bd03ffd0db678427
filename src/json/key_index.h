// KeyIndex: a hash index over the keys of an object being read, used to find
// repeated keys in large objects without comparing every pair.
//
// Open addressing over member positions; the keys themselves stay in the
// object, so growing the object's vector never invalidates the index.
// Not thread-safe; one index per object being read.
#ifndef KESTRUNE_JSON_KEY_INDEX_H_
#define KESTRUNE_JSON_KEY_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "json/value.h"

namespace kestrune::json {

class KeyIndex {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  bool empty() const { return count_ == 0; }

  // Adds member `position` of `object` and returns npos, or, when an earlier
  // indexed member has the same key, returns that member's position and
  // leaves the index unchanged.
  size_t Insert(const Object& object, size_t position);

 private:
  void Grow(const Object& object);

  std::vector<uint32_t> slots_;  // member position + 1; 0 is an empty slot
  size_t count_ = 0;
};

}  // namespace kestrune::json

#endif  // KESTRUNE_JSON_KEY_INDEX_H_
