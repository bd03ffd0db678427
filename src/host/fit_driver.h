// FitDriver: the state behind one NativeFit — the session, its Owner, the
// built-in counter (absent when the host counts), the count the host owes,
// and the scoring job in flight — and the conversation with the host in
// JSON action texts:
//   {"action":"count","format":F,"scope":S,"payload":P}
//   {"action":"score"}
//   {"action":"done","payload":P,"receipt":"<receipt JSON text>"}
//
// Not thread-safe: the binding keeps each driver behind the fit's lock and
// runs step() on a worker thread.
#ifndef KESTRUNE_HOST_FIT_DRIVER_H_
#define KESTRUNE_HOST_FIT_DRIVER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fit/session.h"
#include "fit/token_counter.h"
#include "host/client.h"
#include "host/error_code.h"
#include "scorer/score_ticket.h"

namespace kestrune::host {

class FitDriver {
 public:
  // The worker part of begin(): reads both documents, builds the counter,
  // prepares the request, pins the scorer, creates the session, attaches
  // its token to the owner's handle and runs the first step. On failure
  // the owner is released with the driver that was never made.
  static HostResult<FitDriver> Begin(Owner owner, std::string_view input, std::string_view options);

  FitDriver(FitDriver&&) = default;
  FitDriver& operator=(FitDriver&&) = default;

  // The first action's text.
  const std::string& action() const { return action_; }

  // One step: the host's count reply (with the identity of the counter that
  // produced it), or nothing. Resolves with the next action's text. A count
  // reply is taken even when it is refused: the count it answered is no
  // longer pending, and a later reply fails with "InternalError".
  HostResult<std::string> step(const std::optional<std::string>& reply,
                               const std::optional<std::string>& counter_id);

  // Registers `callback` on the scoring job in flight ("InternalError" when
  // there is none); it runs once, on the dispatcher thread or at once.
  HostStatus on_score(std::function<void()> callback);

  // "CancelledError" once the fit's handle is cancelled.
  HostStatus check_cancelled() const;

 private:
  struct PendingCount {
    uint64_t action_id;
    AccountingScope scope;
  };
  struct HeldTicket {
    scorer::ScoreTicket ticket;
    uint64_t action_id;
    // The completion was taken and could only be refused: the fit can do
    // nothing but finish, and no score will come again.
    bool spent = false;
  };

  FitDriver(FitSession session, Owner owner, std::unique_ptr<TokenCounter> counter)
      : session_(std::move(session)), owner_(std::move(owner)), counter_(std::move(counter)) {}

  // Advances until an action the host must see; `reply` feeds the session.
  HostResult<std::string> run(std::optional<FitReply> reply);

  FitSession session_;
  Owner owner_;
  std::unique_ptr<TokenCounter> counter_;
  std::string action_;
  std::optional<PendingCount> pending_count_;
  std::optional<HeldTicket> ticket_;
};

}  // namespace kestrune::host

#endif  // KESTRUNE_HOST_FIT_DRIVER_H_
