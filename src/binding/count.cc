// count(input, counterKind, counterValue) → Promise<string>
#include "binding/exports.h"

#include "binding/arguments.h"
#include "binding/errors.h"
#include "binding/promise_work.h"
#include "fit/count_input.h"

namespace kestrune::binding {

Napi::Value Count(const Napi::CallbackInfo& info) {
  auto input = TextArgument(info, 0, "input");
  if (!input) return info.Env().Undefined();
  auto kind = StringArgument(info, 1, "counterKind");
  if (!kind) return info.Env().Undefined();
  auto value = StringArgument(info, 2, "counterValue");
  if (!value) return info.Env().Undefined();

  // The work is held by a copyable std::function; the text is shared, not
  // copied.
  auto text = std::make_shared<Utf8Text>(std::move(*input));
  return QueuePromiseWork(info.Env(), [text = std::move(text), kind = std::move(*kind),
                                       value = std::move(*value)]() -> WorkOutcome {
    auto counted = count_document(text->view(), kind, value);
    if (!counted.ok()) return fit_error(counted.error().kind);
    return std::move(counted).value();
  });
}

}  // namespace kestrune::binding
