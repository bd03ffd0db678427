/*
 * Carries one fit's session through its conversation with the host. Begin() builds the session and
 * takes the first step; after that, step() turns the host's count or a finished scoring job into a
 * session reply, and run() feeds it in until there is a text to return. The action id kept in
 * pending_count_ or ticket_ ties each reply to the action it answers. Cancellation is tested
 * through the owner's handle, whose attached token is also the one the scoring job receives.
 */
#include "host/fit_driver.h"

#include "fit/make_counter.h"
#include "host/options_document.h"
#include "json/reader.h"
#include "json/writer.h"
#include "request/input_document.h"
#include "scorer/into_reply.h"

namespace kestrune::host {
namespace {

// Text goes out as a quoted JSON string, while a JSON body is embedded as it is, without a second
// layer of quoting.
void AppendPayload(const RenderedPayload& payload, std::string* out) {
  if (payload.is_text()) {
    json::AppendQuoted(payload.text(), out);
  } else {
    json::AppendCompact(payload.json(), out);
  }
}

std::string CountText(const RenderedRequest& rendered) {
  std::string out = "{\"action\":\"count\",\"format\":\"";
  out += Name(rendered.format);
  out += "\",\"scope\":\"";
  out += Name(rendered.scope);
  out += "\",\"payload\":";
  AppendPayload(rendered.payload, &out);
  out += "}";
  return out;
}

constexpr std::string_view kScoreText = "{\"action\":\"score\"}";

// The receipt is itself JSON text but is quoted as a string, so the host has to parse it
// separately.
std::string DoneText(const RenderedPayload& payload, const std::string& receipt) {
  std::string out = "{\"action\":\"done\",\"payload\":";
  AppendPayload(payload, &out);
  out += ",\"receipt\":";
  json::AppendQuoted(receipt, &out);
  out += "}";
  return out;
}

// Malformed JSON and a wrong shape both give nullopt, which step() reports as one accounting
// error.
std::optional<TokenCount> ReadCountReply(std::string_view text) {
  auto parsed = json::Read(text);
  if (!parsed.ok()) return std::nullopt;
  return TokenCountFromJson(*parsed);
}

// Only the id and text of a group go to the scorer; its indices and required flag are left out.
scorer::OriginalScoringRequest ScoringRequest(const ScoreAction& action) {
  scorer::OriginalScoringRequest request;
  request.query = action.query;
  for (const SourceGroup& group : action.groups) request.groups.push_back({group.id, group.text});
  return request;
}

}  // namespace

HostResult<FitDriver> FitDriver::Begin(Owner owner, std::string_view input,
                                       std::string_view options_text) {
  if (owner.cancel().cancelled()) return ErrorCode("CancelledError");
  auto options = OptionsDocument::read(options_text);
  if (!options) return ErrorCode("ConfigError");
  auto spec = FitInputSpec::read(input);
  if (!spec.ok()) return ErrorCode("InvalidInputError");

  std::unique_ptr<TokenCounter> counter;
  std::string counter_id = options->counter_value;
  // For "custom" the counter stays null, which later makes run() pass count actions to the host,
  // and the configured value itself serves as the counter's identity. Otherwise the identity is
  // what the built counter reports.
  if (options->counter_kind != "custom") {
    auto built = make_counter(options->counter_kind, options->counter_value);
    if (!built.ok()) return fit_error(built.error().kind);
    counter = std::move(built).value();
    counter_id = counter->id();
  }

  auto request = std::move(spec).value().prepare();
  if (!request.ok()) return fit_error(request.error().kind);

  FitOptions fit_options;
  fit_options.counter_id = std::move(counter_id);
  if (scorer::ScorerDispatcher* dispatcher = owner.client().dispatcher()) {
    fit_options.scorer = dispatcher->scorer_info();
  }
  fit_options.target_tokens = options->target;
  fit_options.budget_mode = options->mode;
  fit_options.allow_selection = options->allow_selection;
  auto session = FitSession::New(std::move(request).value(), std::move(fit_options));
  if (!session.ok()) return fit_error(session.error().kind);
  // Attached before the first step, so a cancel arriving during that step reaches the session; one
  // that came earlier is applied at once by attach().
  owner.cancel().attach(session->cancellation_token());

  FitDriver driver(std::move(session).value(), std::move(owner), std::move(counter));
  auto first = driver.run(std::nullopt);
  if (!first.ok()) return first.error();
  driver.action_ = std::move(first).value();
  return driver;
}

HostResult<std::string> FitDriver::step(const std::optional<std::string>& reply,
                                        const std::optional<std::string>& counter_id) {
  std::optional<FitReply> session_reply;
  if (ticket_) {
    // While a score is awaited, a reply has nothing to answer: it is dropped.
    std::optional<scorer::ScoreCompletion> completion = ticket_->ticket.try_take();
    if (!completion) {
      // A cancelled fit is told so at every step: while its job still winds
      // down, and after its outcome was taken. Either way the host must not
      // be told to keep waiting for a score it has called off.
      if (owner_.cancel().cancelled()) return ErrorCode("CancelledError");
      return std::string(kScoreText);
    }
    auto converted = scorer::into_reply(std::move(*completion), ticket_->action_id);
    if (!converted.ok()) {
      // The ticket is kept rather than reset, so later steps return to this branch instead of
      // treating a host reply as a count, and on_score() can refuse to register.
      ticket_->spent = true;
      // Closing the client cancels its fits and closes the dispatcher; which
      // of the two the job saw first is a race, and the fit was cancelled.
      if (owner_.cancel().cancelled()) return ErrorCode("CancelledError");
      return runtime_error(converted.error());
    }
    session_reply = std::move(converted).value();
    // Cleared before run(), which may store a new ticket or pending count for the next action.
    ticket_.reset();
  } else if (reply) {
    std::optional<PendingCount> pending = std::exchange(pending_count_, std::nullopt);
    if (!pending) return ErrorCode("InternalError");
    std::optional<TokenCount> count = ReadCountReply(*reply);
    if (!count || !counter_id) return ErrorCode("AccountingError");
    // The action id and scope come from the saved count, not from the host, whose reply supplies
    // just the count and the counter's identity.
    session_reply = CountReply{*count, *counter_id, pending->action_id, pending->scope};
  }
  return run(std::move(session_reply));
}

// Usually returns in the first pass. It loops when a scoring job is refused on submission: the
// refusal becomes the reply to that score action, and the next pass handles whatever the session
// asks for then.
HostResult<std::string> FitDriver::run(std::optional<FitReply> reply) {
  while (true) {
    if (owner_.cancel().cancelled()) return ErrorCode("CancelledError");
    // With a built-in counter, drive() answers count actions internally, so the count branch below
    // serves host counting.
    auto action = counter_ ? session_.drive(*counter_, std::move(reply))
                           : session_.advance(std::move(reply));
    // Moving from an optional leaves it engaged, so it is emptied explicitly.
    reply.reset();
    if (!action.ok()) return fit_error(action.error().kind);

    if (auto* count = std::get_if<CountAction>(&*action)) {
      pending_count_ = PendingCount{count->action_id, count->rendered.scope};
      return CountText(count->rendered);
    }
    if (auto* score = std::get_if<ScoreAction>(&*action)) {
      scorer::ScorerDispatcher* dispatcher = owner_.client().dispatcher();
      if (dispatcher == nullptr) return ErrorCode("InternalError");
      // The deadline runs from this submission, so time spent counting earlier does not use it up.
      // With a queue timeout of 500 ms, it lies 500 ms from now.
      const auto deadline = MonotonicClock::now() +
                            std::chrono::milliseconds(owner_.client().queue_timeout_ms());
      auto ticket = dispatcher->submit(ScoringRequest(*score), session_.cancellation_token(), deadline);
      if (ticket.ok()) {
        ticket_ = HeldTicket{std::move(ticket).value(), score->action_id};
        return std::string(kScoreText);
      }
      // Errors that map to a ScoreFailure are passed to the session, which can still finish the
      // fit; the others end the step with their own code.
      std::optional<ScoreFailure> failure = scorer::ScoreFailureFor(ticket.error());
      if (!failure) return runtime_error(ticket.error());
      reply = ScoreFailureReply{score->action_id, *failure};
      continue;
    }
    // Count and score have been handled, so this must be a DoneAction; std::get would throw for
    // anything else.
    const FitOutput& output = std::get<DoneAction>(*action).output;
    auto receipt = output.receipt.to_json();
    if (!receipt.ok()) return fit_error(receipt.error().kind);
    return DoneText(output.payload, *receipt);
  }
}

HostStatus FitDriver::on_score(std::function<void()> callback) {
  // A spent ticket will never complete again; a callback would wait forever.
  if (!ticket_ || ticket_->spent) return ErrorCode("InternalError");
  ticket_->ticket.on_complete(std::move(callback));
  return {};
}

HostStatus FitDriver::check_cancelled() const {
  if (owner_.cancel().cancelled()) return ErrorCode("CancelledError");
  return {};
}

}  // namespace kestrune::host
