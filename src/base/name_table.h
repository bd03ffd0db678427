// Enumerations whose values are named by a table of texts, in value order.
#ifndef KESTRUNE_BASE_NAME_TABLE_H_
#define KESTRUNE_BASE_NAME_TABLE_H_

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrune {

// The value whose name in `names` is `name`, or nullopt.
template <typename E, size_t N>
std::optional<E> FindByName(const std::array<std::string_view, N>& names, std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace kestrune

#endif  // KESTRUNE_BASE_NAME_TABLE_H_
