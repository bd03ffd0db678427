/*
 * Turns entry metadata into JSON text and back, and merges an old entry's retention into its
 * rewrite. ParseEntryMeta stops at the first problem and returns it as a message, so a caller gets
 * a complete EntryMeta or none at all. SerializeEntryMeta writes what the parser accepts, with
 * null standing for no TTL, so a rewrite can parse the old text, pass it to preserve_retention and
 * serialize the merged result.
 */
#include "retrieval/entry_meta.h"

#include <algorithm>
#include <limits>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace kestrune {
namespace {

// An unsigned integer member, or a message naming what is wrong with it.
Result<uint64_t, std::string> Unsigned(const json::Value& value, std::string_view name) {
  if (!value.is_unsigned()) {
    return "invalid type for `" + std::string(name) + "`: expected an unsigned integer";
  }
  return value.as_unsigned();
}

// Looks for both members before checking their types, so an empty object reports the missing
// `holder`. One bad lease fails the whole metadata parse.
Result<Lease, std::string> ParseLease(const json::Value& value) {
  if (!value.is_object()) return std::string("invalid type for lease: expected an object");
  const json::Value* holder = value.find("holder");
  const json::Value* until = value.find("retain_until_unix");
  if (holder == nullptr) return std::string("missing field `holder`");
  if (until == nullptr) return std::string("missing field `retain_until_unix`");
  if (!holder->is_string()) return std::string("invalid type for `holder`: expected a string");
  auto seconds = Unsigned(*until, "retain_until_unix");
  if (!seconds.ok()) return seconds.error();
  return Lease{holder->as_string(), *seconds};
}

}  // namespace

Result<EntryMeta, std::string> ParseEntryMeta(std::string_view text) {
  json::ReadOptions options;
  options.duplicate_keys = json::DuplicateKeys::kReject;
  // The reading side of the store may add members of its own, nested as
  // deep as it likes; they are ignored, so only the reader's ceiling holds.
  options.max_nesting = json::kNestingCeiling;
  auto read = json::Read(text, options);
  if (!read.ok()) return json::DescribeReadError(read.error());
  const json::Value& root = *read;
  if (!root.is_object()) return std::string("invalid type: expected an object");

  EntryMeta meta;
  // EntryMeta starts out at version 1, so an absent member needs this explicit 0.
  meta.version = 0;
  if (const json::Value* version = root.find("version")) {
    auto number = Unsigned(*version, "version");
    if (!number.ok()) return number.error();
    // Without this test the cast below would wrap: 4294967296 would become version 0.
    if (*number > std::numeric_limits<uint32_t>::max()) {
      return std::string("`version` is out of range");
    }
    meta.version = static_cast<uint32_t>(*number);
  }
  const json::Value* stored_at = root.find("stored_at_unix");
  if (stored_at == nullptr) return std::string("missing field `stored_at_unix`");
  auto stored = Unsigned(*stored_at, "stored_at_unix");
  if (!stored.ok()) return stored.error();
  meta.stored_at_unix = *stored;

  // Absent and null both leave the TTL unset; 0 is a real TTL, which expires at the moment of
  // storing.
  if (const json::Value* ttl = root.find("ttl_seconds"); ttl != nullptr && !ttl->is_null()) {
    auto seconds = Unsigned(*ttl, "ttl_seconds");
    if (!seconds.ok()) return seconds.error();
    meta.ttl_seconds = *seconds;
  }
  const json::Value* bytes = root.find("bytes");
  if (bytes == nullptr) return std::string("missing field `bytes`");
  auto length = Unsigned(*bytes, "bytes");
  if (!length.ok()) return length.error();
  meta.bytes = *length;

  // May be absent, but a null is refused here, unlike for ttl_seconds.
  if (const json::Value* leases = root.find("leases")) {
    if (!leases->is_array()) return std::string("invalid type for `leases`: expected an array");
    for (const json::Value& item : leases->as_array()) {
      auto lease = ParseLease(item);
      if (!lease.ok()) return lease.error();
      meta.leases.push_back(std::move(lease).value());
    }
  }
  return meta;
}

std::string SerializeEntryMeta(const EntryMeta& meta) {
  json::Array leases;
  leases.reserve(meta.leases.size());
  for (const Lease& lease : meta.leases) {
    json::Object object;
    object.push_back({"holder", json::Value(lease.holder)});
    object.push_back({"retain_until_unix", json::Value(lease.retain_until_unix)});
    leases.emplace_back(std::move(object));
  }
  json::Object object;
  object.push_back({"version", json::Value(static_cast<uint64_t>(meta.version))});
  object.push_back({"stored_at_unix", json::Value(meta.stored_at_unix)});
  object.push_back(
      {"ttl_seconds", meta.ttl_seconds ? json::Value(*meta.ttl_seconds) : json::Value()});
  object.push_back({"bytes", json::Value(meta.bytes)});
  object.push_back({"leases", json::Value(std::move(leases))});
  return json::ToPretty(json::Value(std::move(object)));
}

void preserve_retention(EntryMeta* fresh, const EntryMeta& old) {
  // An old file without a version reads as 0, and the minimum keeps it at 0 through a rewrite.
  fresh->version = std::min(fresh->version, old.version);
  // Replaces rather than joins: leases already in `fresh` are dropped.
  fresh->leases = old.leases;
  if (fresh->ttl_seconds && old.ttl_seconds) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // The sum is clamped to the largest value, because a wrapped one would look like an expiry
    // long past and lose the old retention.
    const uint64_t old_expiry =
        old.stored_at_unix > max - *old.ttl_seconds ? max : old.stored_at_unix + *old.ttl_seconds;
    const uint64_t remaining =
        old_expiry > fresh->stored_at_unix ? old_expiry - fresh->stored_at_unix : 0;
    // An entry stored at 1000 with TTL 500 expires at 1500. Rewritten at 1200 with TTL 100, it has
    // 300 seconds remaining, so the TTL becomes 300 and the expiry stays at 1500. A fresh TTL of
    // 400 would win and move it to 1600.
    fresh->ttl_seconds = std::max(*fresh->ttl_seconds, remaining);
  } else {
    fresh->ttl_seconds.reset();
  }
}

}  // namespace kestrune
