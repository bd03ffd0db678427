// PreparedRequest: the fit request for a provider chat payload (an OpenAI
// chat request or an Anthropic messages request).
//
// The payload's `messages` are cut into groups of consecutive messages: the
// caller's message groups, plus one required group per message no caller
// group holds (and, for Anthropic, a required group for `system`). A
// rendering is the same payload with only the kept groups' messages; nothing
// else changes and nothing is compressed. Payloads with tools, audio or
// structured message content are fitted whole (selection unsupported).
// Immutable after construction.
#ifndef KESTRUNE_REQUEST_PROVIDER_REQUEST_H_
#define KESTRUNE_REQUEST_PROVIDER_REQUEST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fit/fit_request.h"
#include "json/value.h"

namespace kestrune {

// A caller's group of consecutive messages, by position in `messages`.
struct MessageGroup {
  std::string id;
  std::vector<uint64_t> indices;
  bool required = false;
};

class PreparedRequest final : public FitRequest {
 public:
  // REQUIRES: format is kOpenaiChat or kAnthropicMessages. Structural faults
  // are InvalidInput "invalid provider request or message groups".
  static FitResult<std::unique_ptr<PreparedRequest>> New(json::Value payload,
                                                         std::optional<std::string> query,
                                                         std::vector<MessageGroup> groups,
                                                         FitFormat format);

  const std::vector<SourceGroup>& source_groups() const override { return source_groups_; }
  std::optional<std::string_view> scoring_query() const override;
  bool selection_supported() const override { return selection_supported_; }
  // The payload without `messages` (and Anthropic's `system`), each removed
  // by moving the last member into its place.
  std::string fixed_guide_bytes() const override;
  FitResult<RenderedRequest> render(const std::vector<std::string>& selection,
                                    bool compress) const override;
  FitStatus validate(const RenderedRequest& rendered,
                     const std::vector<std::string>& selection) const override;

 private:
  PreparedRequest(json::Value payload, std::optional<std::string> query, FitFormat format)
      : payload_(std::move(payload)), query_(std::move(query)), format_(format) {}

  json::Value payload_;
  std::optional<std::string> query_;
  FitFormat format_;
  bool selection_supported_ = true;
  std::vector<SourceGroup> source_groups_;
};

}  // namespace kestrune

#endif  // KESTRUNE_REQUEST_PROVIDER_REQUEST_H_
