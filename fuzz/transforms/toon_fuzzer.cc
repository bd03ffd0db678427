// The TOON decoder on arbitrary bytes never crashes, and what it accepts
// the encoder writes back to an equal value; JSON inputs go through
// encode and decode unchanged, up to TOON's one canonicalisation: a float
// with no fraction is written as an integer.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "compress/codec.h"
#include "compress/toon_decoder.h"
#include "compress/toon_encoder.h"
#include "json/reader.h"
#include "json/value.h"

namespace {

using kestrune::json::Value;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The integer a decoder reads from TOON's spelling of an integral float:
// its shortest digits padded with zeros (not the double's exact value once
// past 2^53), when that fits a 64-bit integer.
Value IntegralFloat(double number) {
  if (number == 0) return Value(uint64_t{0});
  char buffer[64];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific).ptr;
  std::string text(buffer, end);
  size_t e = text.find('e');
  int exponent = std::stoi(text.substr(e + 1));
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.' && c != '-') digits.push_back(c);
  }
  if (exponent + 1 < static_cast<int>(digits.size()) || exponent > 20) return Value(number);
  digits.append(static_cast<size_t>(exponent + 1) - digits.size(), '0');
  if (number > 0) {
    uint64_t u = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), u);
    if (result.ec == std::errc()) return Value(u);
  } else {
    digits.insert(digits.begin(), '-');
    int64_t i = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), i);
    if (result.ec == std::errc()) return Value(i);
  }
  return Value(number);
}

// Values as TOON writes them: integral floats become integers.
Value Canonical(const Value& value) {
  if (value.is_float()) {
    double number = value.as_float();
    if (std::trunc(number) == number && std::abs(number) < 1e21) return IntegralFloat(number);
    return value;
  }
  if (value.is_array()) {
    kestrune::json::Array out;
    for (const Value& element : value.as_array()) out.push_back(Canonical(element));
    return Value(std::move(out));
  }
  if (value.is_object()) {
    kestrune::json::Object out;
    for (const auto& member : value.as_object()) out.push_back({member.key, Canonical(member.value)});
    return Value(std::move(out));
  }
  return value;
}

void CheckRoundTrip(const Value& value) {
  auto text = kestrune::toon::Encode(value);
  Check(text.ok());
  auto back = kestrune::toon::Decode(text.value());
  Check(back.ok());
  Check(kestrune::json::Equal(back.value(), Canonical(value)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto decoded = kestrune::toon::Decode(input);
  if (decoded.ok()) CheckRoundTrip(decoded.value());

  kestrune::json::ReadOptions options;
  options.duplicate_keys = kestrune::json::DuplicateKeys::kLastWins;
  auto parsed = kestrune::json::Read(input, options);
  if (parsed.ok()) CheckRoundTrip(parsed.value());

  // The codec must never fail in any other way than its documented ones.
  for (auto format : {kestrune::codec::DecodeFormat::kAuto, kestrune::codec::DecodeFormat::kToon}) {
    auto result = kestrune::codec::decode(input, format);
    Check(result.ok() || result.error().kind == kestrune::KestruneErrorKind::kInvalidInput);
  }
  return 0;
}
