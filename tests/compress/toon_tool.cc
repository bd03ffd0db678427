// A test-only filter over the TOON encoder and decoder, for the differential
// test against the reference package (tests/js/toon_differential.test.js).
//
//   toon_tool encode [comma|tab|pipe]   stdin: JSON documents, each ended by a NUL byte
//   toon_tool decode                    stdin: TOON documents, each ended by a NUL byte
//
// For each document it writes the TOON text (encode) or the compact JSON
// (decode), or "!" and the error message, followed by a NUL byte.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "compress/toon_decoder.h"
#include "compress/toon_encoder.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

std::string Encode(std::string_view text, const kestrune::toon::EncodeOptions& options) {
  auto value = kestrune::json::Read(text);
  if (!value.ok()) return "!invalid JSON";
  auto encoded = kestrune::toon::Encode(value.value(), options);
  if (!encoded.ok()) return "!" + encoded.error().message;
  return encoded.value();
}

std::string Decode(std::string_view text) {
  auto decoded = kestrune::toon::Decode(text);
  if (!decoded.ok()) return "!" + decoded.error().message;
  return kestrune::json::ToCompact(decoded.value());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc >= 2 ? argv[1] : "";
  const std::string_view delimiter = argc >= 3 ? argv[2] : "comma";
  kestrune::toon::EncodeOptions options;
  options.delimiter = delimiter == "tab" ? '\t' : delimiter == "pipe" ? '|' : ',';
  if ((mode != "encode" && mode != "decode") || argc > 3 ||
      (delimiter != "comma" && delimiter != "tab" && delimiter != "pipe")) {
    std::fprintf(stderr, "usage: toon_tool encode [comma|tab|pipe] | decode < documents\n");
    return 2;
  }
  const bool encode = mode == "encode";
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::string out;
  size_t start = 0;
  while (start < input.size()) {
    size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    std::string_view document(input.data() + start, end - start);
    out += encode ? Encode(document, options) : Decode(document);
    out.push_back('\0');
    start = end + 1;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
