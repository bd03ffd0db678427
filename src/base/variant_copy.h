// CopyVariant: a copy of a std::variant whose alternatives are distinct
// types, built in place.
//
// libstdc++ 12's variant copy constructor takes strings and vectors never
// to leave a variant empty, so when such an alternative's copy throws (runs
// out of memory) it destroys the alternative it never built. Constructing
// the copy with std::in_place_type leaves nothing built when it throws, so
// the failure stays a plain std::bad_alloc. Types holding such variants use
// this in their copy constructors.
#ifndef KESTRUNE_BASE_VARIANT_COPY_H_
#define KESTRUNE_BASE_VARIANT_COPY_H_

#include <type_traits>
#include <utility>
#include <variant>

namespace kestrune {

template <typename... Types>
std::variant<Types...> CopyVariant(const std::variant<Types...>& variant) {
  return std::visit(
      [](const auto& alternative) {
        using Alternative = std::decay_t<decltype(alternative)>;
        return std::variant<Types...>(std::in_place_type<Alternative>, alternative);
      },
      variant);
}

}  // namespace kestrune

#endif  // KESTRUNE_BASE_VARIANT_COPY_H_
