// Hostile input documents and count documents: reading and preparing must
// fail cleanly or give a request whose full rendering validates.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fit/count_input.h"
#include "request/input_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kestrune::parse_count_input(text);
  auto spec = kestrune::FitInputSpec::read(text);
  if (!spec.ok()) return 0;
  auto request = std::move(spec).value().prepare();
  if (!request.ok()) return 0;
  std::vector<std::string> all;
  for (const kestrune::SourceGroup& group : (*request)->source_groups()) all.push_back(group.id);
  for (bool compress : {false, true}) {
    auto rendered = (*request)->render(all, compress);
    if (!rendered.ok()) continue;
    if (!(*request)->validate(*rendered, all).ok()) std::abort();
  }
  return 0;
}
