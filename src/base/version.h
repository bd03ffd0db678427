// The version of this build, as the npm package names it ("0.6.2").
#ifndef KESTRUNE_BASE_VERSION_H_
#define KESTRUNE_BASE_VERSION_H_

namespace kestrune {

inline constexpr char kVersion[] = KESTRUNE_VERSION;

}  // namespace kestrune

#endif  // KESTRUNE_BASE_VERSION_H_
