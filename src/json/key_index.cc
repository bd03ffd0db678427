/*
 * Finds repeated keys by linear probing over a table of member positions. Keys are read back from
 * the object on lookup and on growth, so indexed members must keep their positions.
 */
#include "json/key_index.h"

#include <functional>
#include <string_view>

namespace kestrune::json {
namespace {

size_t HashKey(std::string_view key) { return std::hash<std::string_view>()(key); }

}  // namespace

size_t KeyIndex::Insert(const Object& object, size_t position) {
  // Kept at most half full so that probe sequences stay short.
  if ((count_ + 1) * 2 > slots_.size()) Grow(object);
  const std::string& key = object[position].key;
  const size_t mask = slots_.size() - 1;
  // The half-full limit guarantees an empty slot, which ends the loop.
  for (size_t slot = HashKey(key) & mask;; slot = (slot + 1) & mask) {
    const uint32_t entry = slots_[slot];
    if (entry == 0) {
      slots_[slot] = static_cast<uint32_t>(position + 1);
      ++count_;
      return npos;
    }
    if (object[entry - 1].key == key) return entry - 1;
  }
}

void KeyIndex::Grow(const Object& object) {
  std::vector<uint32_t> old = std::move(slots_);
  // Doubling from 32 keeps the size a power of two, as the mask needs; the 17th key makes 34 > 32
  // and grows it to 64.
  slots_.assign(old.empty() ? 32 : old.size() * 2, 0);
  const size_t mask = slots_.size() - 1;
  for (const uint32_t entry : old) {
    if (entry == 0) continue;
    size_t slot = HashKey(object[entry - 1].key) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = entry;
  }
}

}  // namespace kestrune::json
