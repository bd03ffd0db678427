// Parses arbitrary approval text with the value checks (no file access).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scorer/select_runtime_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = kestrune::scorer::SelectRuntimeConfig::parse(text);
  if (config.ok()) {
    (void)config->scorer_info();
    (void)config->to_json();
  }
  return 0;
}
