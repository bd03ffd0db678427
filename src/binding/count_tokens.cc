// countTokens(text, encoding = "o200k_base") → Promise<number>
//
// The plain-text shortcut beside count(): the exact token count of a string,
// special tokens allowed, without wrapping it in a count input document. It
// spares the host a JSON.stringify of the text and the core a parse of it.
#include "binding/exports.h"

#include <memory>
#include <optional>
#include <string>

#include "binding/arguments.h"
#include "binding/errors.h"
#include "binding/promise_work.h"
#include "tokenizer/bundled_encoding.h"

namespace kestrune::binding {

Napi::Value CountTokens(const Napi::CallbackInfo& info) {
  auto text = TextArgument(info, 0, "text");
  if (!text) return info.Env().Undefined();
  std::optional<std::string> encoding;
  if (!OptionalStringArgument(info, 1, "encoding", &encoding)) return info.Env().Undefined();

  auto shared = std::make_shared<Utf8Text>(std::move(*text));
  return QueueNumberPromiseWork(
      info.Env(), [text = std::move(shared),
                   encoding = encoding.value_or("o200k_base")]() -> NumberOutcome {
        auto estimator = bundled_encoding(encoding);
        if (!estimator.ok()) return fit_error(estimator.error().kind);
        return (*estimator)->count_bytes(text->view());
      });
}

}  // namespace kestrune::binding
