#include "request/text_request.h"

#include <gtest/gtest.h>

#include <string>

#include "fit/encoding_counter.h"
#include "fit/request_checks.h"
#include "fit/session.h"

namespace kestrune {
namespace {

RenderedRequest Rendering(std::string text, FitFormat format = FitFormat::kText) {
  return {{}, RenderedPayload::Text(std::move(text)), AccountingScope::kRenderedText, format};
}

TEST(TextRequest, AcceptsUpToTwoMebibytesWithoutSecrets) {
  EXPECT_TRUE(TextRequest::New("").ok());
  EXPECT_TRUE(TextRequest::New(std::string(kMaxSourceBytes, 'x')).ok());
  auto big = TextRequest::New(std::string(kMaxSourceBytes + 1, 'x'));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), FitError::InvalidInput("source exceeds 2 MiB"));
  auto secret = TextRequest::New("key AKIAIOSFODNN7EXAMPLE");
  ASSERT_FALSE(secret.ok());
  EXPECT_EQ(secret.error(), FitError::Safety());
}

TEST(TextRequest, RendersTheTextAsGivenWithOrWithoutCompression) {
  auto request = TextRequest::New("  line one\r\n\tline two  ");
  ASSERT_TRUE(request.ok());
  EXPECT_TRUE(request->source_groups().empty());
  EXPECT_EQ(request->scoring_query(), std::nullopt);
  EXPECT_TRUE(request->selection_supported());
  EXPECT_EQ(request->fixed_guide_bytes(), "  line one\r\n\tline two  ");
  auto plain = request->render({}, false);
  auto compressed = request->render({}, true);
  ASSERT_TRUE(plain.ok() && compressed.ok());
  EXPECT_EQ(*plain, Rendering("  line one\r\n\tline two  "));
  EXPECT_EQ(*compressed, *plain);
  EXPECT_TRUE(request->validate(*plain, {}).ok());
}

TEST(TextRequest, ValidatesOnlyItsOwnRendering) {
  auto request = TextRequest::New("hello");
  ASSERT_TRUE(request.ok());
  RenderedRequest transformed = Rendering("hello");
  transformed.transforms = {"json_minify"};
  RenderedRequest provider = Rendering("hello");
  provider.scope = AccountingScope::kProviderRequest;
  const RenderedRequest rejected[] = {
      Rendering("hello", FitFormat::kJsonData),
      Rendering("hello "),
      transformed,
      provider,
      {{},
       RenderedPayload::Json(json::Value("hello")),
       AccountingScope::kRenderedText,
       FitFormat::kText},
  };
  for (const RenderedRequest& rendered : rejected) {
    EXPECT_EQ(request->validate(rendered, {}).ok(), false) << rendered.payload.bytes();
  }
  EXPECT_EQ(request->validate(Rendering("hello"), {"a"}).error(), FitError::Internal());
  EXPECT_EQ(request->render({"a"}, false).error(), FitError::Internal());
}

// A whole fit of plain text, counted by the built-in o200k_base counter.
Receipt Fit(std::string text, uint64_t target, bool allow_selection) {
  auto counter = EncodingCounter::New("o200k_base");
  EXPECT_TRUE(counter.ok());
  auto request = TextRequest::New(std::move(text));
  EXPECT_TRUE(request.ok());
  FitOptions options{(*counter)->id(), std::nullopt, target, BudgetMode::kStrict, allow_selection};
  auto session =
      FitSession::New(std::make_unique<TextRequest>(std::move(request).value()), options);
  EXPECT_TRUE(session.ok());
  auto action = session->drive(**counter, std::nullopt);
  EXPECT_TRUE(action.ok());
  if (!action.ok() || !std::holds_alternative<DoneAction>(*action)) return {};
  return std::get<DoneAction>(*action).output.receipt;
}

TEST(TextRequest, FitsEndToEndWithTheBuiltInCounter) {
  struct Case {
    uint64_t target;
    bool allow_selection;
    BudgetStatus status;
    std::optional<FitReason> reason;
  } cases[] = {
      {2, false, BudgetStatus::kMet, std::nullopt},
      {1, false, BudgetStatus::kUnmet, FitReason::kSelectionDisabled},
      {1, true, BudgetStatus::kUnmet, FitReason::kNoOptionalGroups},
  };
  for (const Case& c : cases) {
    Receipt receipt = Fit("hello world", c.target, c.allow_selection);  // two o200k tokens
    EXPECT_EQ(receipt.budget_status, c.status) << c.target;
    EXPECT_EQ(receipt.reason, c.reason) << c.target;
    EXPECT_EQ(receipt.final_tokens, 2u);
    EXPECT_EQ(receipt.accounting.counter_id, "encoding:o200k_base");
    EXPECT_TRUE(receipt.core_transforms.empty());
    EXPECT_TRUE(receipt.groups_kept.empty());
    auto text = receipt.to_json();
    ASSERT_TRUE(text.ok());
    auto normalized = normalize_receipt_json(*text);
    ASSERT_TRUE(normalized.ok());
    EXPECT_EQ(*normalized, *text);
  }
}

}  // namespace
}  // namespace kestrune
