/*
 * Checks that a result carries either a move-only value or an error, and that a default-made
 * status means success.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/fit_error.h"

namespace kestrune {
namespace {

FitResult<std::unique_ptr<int>> MakeOrFail(bool ok) {
  if (!ok) return FitError::InvalidInput("nope");
  return std::make_unique<int>(7);
}

TEST(ResultTest, CarriesMoveOnlyValuesAndErrors) {
  auto good = MakeOrFail(true);
  ASSERT_TRUE(good.ok());
  // Calling value() on an rvalue lets the pointer be moved out; a unique_ptr cannot be copied.
  std::unique_ptr<int> taken = std::move(good).value();
  EXPECT_EQ(*taken, 7);

  auto bad = MakeOrFail(false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), FitError::InvalidInput("nope"));
}

TEST(ResultTest, VoidResult) {
  FitStatus ok;
  EXPECT_TRUE(ok.ok());
  FitStatus bad = FitError::Cancelled();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, FitErrorKind::kCancelled);
}

}  // namespace
}  // namespace kestrune
