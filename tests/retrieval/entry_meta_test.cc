#include "retrieval/entry_meta.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrune {
namespace {

TEST(EntryMeta, WritesThePrettyFormExactly) {
  EntryMeta meta;
  meta.stored_at_unix = 1700000000;
  meta.bytes = 12;
  EXPECT_EQ(SerializeEntryMeta(meta),
            "{\n  \"version\": 1,\n  \"stored_at_unix\": 1700000000,\n  \"ttl_seconds\": null,\n"
            "  \"bytes\": 12,\n  \"leases\": []\n}");
  meta.ttl_seconds = 60;
  meta.leases = {{"agent", 1800000000}};
  EXPECT_EQ(SerializeEntryMeta(meta),
            "{\n  \"version\": 1,\n  \"stored_at_unix\": 1700000000,\n  \"ttl_seconds\": 60,\n"
            "  \"bytes\": 12,\n  \"leases\": [\n    {\n      \"holder\": \"agent\",\n"
            "      \"retain_until_unix\": 1800000000\n    }\n  ]\n}");
  auto back = ParseEntryMeta(SerializeEntryMeta(meta));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, meta);
}

TEST(EntryMeta, ReadsOptionalMembersAndRefusesBadOnes) {
  auto minimal = ParseEntryMeta(R"({"stored_at_unix":5,"bytes":3,"other":[1,2]})");
  ASSERT_TRUE(minimal.ok()) << minimal.error();
  EXPECT_EQ(minimal->version, 0u);
  EXPECT_FALSE(minimal->ttl_seconds);
  EXPECT_TRUE(minimal->leases.empty());

  const char* bad[] = {
      R"({"bytes":3})",                               // no stored_at_unix
      R"({"stored_at_unix":5})",                      // no bytes
      R"({"stored_at_unix":5,"bytes":3,"bytes":3})",  // repeated member
      R"({"stored_at_unix":-5,"bytes":3})",           // negative
      R"({"stored_at_unix":5.0,"bytes":3})",          // float
      R"({"version":4294967296,"stored_at_unix":5,"bytes":3})",
      R"({"stored_at_unix":5,"bytes":3,"leases":[{"holder":"a"}]})",
      R"({"stored_at_unix":5,"bytes":3,"ttl_seconds":"1"})",
      R"([])",
      R"({"stored_at_unix":5,"bytes":3)",
  };
  for (const char* text : bad) EXPECT_FALSE(ParseEntryMeta(text).ok()) << text;
}

TEST(PreserveRetention, NeverMovesExpiryEarlier) {
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  struct Case {
    std::optional<uint64_t> old_ttl, new_ttl, want;
    uint64_t old_stored;
  };
  const Case cases[] = {
      {100, 10, 50, 950},       // old expires at 1050: 50 left beats 10
      {100, 80, 80, 950},       // the new TTL is longer than what is left
      {10, 5, 5, 500},          // old already expired: remaining floors at 0
      {max, 5, max - 1000, 1},  // old expiry saturates
      {std::nullopt, 5, std::nullopt, 950},
      {100, std::nullopt, std::nullopt, 950},
  };
  for (const Case& c : cases) {
    EntryMeta fresh{1, 1000, c.new_ttl, 7, {}};
    const EntryMeta old{0, c.old_stored, c.old_ttl, 3, {{"h", 9}}};
    preserve_retention(&fresh, old);
    EXPECT_EQ(fresh.ttl_seconds, c.want);
    EXPECT_EQ(fresh.version, 0u);
    EXPECT_EQ(fresh.leases, old.leases);
    EXPECT_EQ(fresh.stored_at_unix, 1000u);
    EXPECT_EQ(fresh.bytes, 7u);
  }
}

}  // namespace
}  // namespace kestrune
