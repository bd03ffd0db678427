/*
 * Picks the counter class by kind and gives the value to that class's factory, passing its error
 * on unchanged.
 */
#include "fit/make_counter.h"

#include "fit/encoding_counter.h"
#include "fit/provider_counter.h"

namespace kestrune {

FitResult<std::unique_ptr<TokenCounter>> make_counter(std::string_view kind,
                                                      std::string_view value) {
  if (kind == "openai") {
    auto counter = ProviderCounter::openai(value);
    if (!counter.ok()) return counter.error();
    return std::unique_ptr<TokenCounter>(std::move(counter).value());
  }
  if (kind == "encoding") {
    auto counter = EncodingCounter::New(value);
    if (!counter.ok()) return counter.error();
    // The result holds a pointer to the derived class, so ownership is moved into a base-class
    // pointer.
    return std::unique_ptr<TokenCounter>(std::move(counter).value());
  }
  return FitError::Config("unsupported counter kind");
}

}  // namespace kestrune
