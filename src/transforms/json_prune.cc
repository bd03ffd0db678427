/*
 * Shrinks JSON by replacing chosen array elements with hash markers to meet a token budget.
 * Prepare does the work that does not depend on the keep ratio: it parses, collects arrays, scores
 * the elements of those not preserved and fixes the order in which they are considered. Run starts
 * with all droppable elements replaced, restores them in that order while the budget allows, then
 * rewrites a copy of the document. The rewrite pairs arrays with their plans by position alone, so
 * it has to walk the tree exactly as the collection did.
 */
#include "transforms/json_prune.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "base/sha256.h"
#include "json/pointer.h"
#include "json/writer.h"

namespace kestrune::json_prune {
namespace {

// Walks `value` from the root and calls visit(path, pointer, array) for
// each eligible array, in collection order. Works on const and mutable
// values alike, so the rewrite meets the arrays in the order they were
// collected.
template <typename V, typename Visit>
void WalkEligible(V& value, std::string& path, std::string& pointer, Visit& visit) {
  if (value.is_object()) {
    for (auto& member : value.as_object()) {
      // Both strings are shared buffers for the whole walk; cutting them back to these sizes
      // afterwards undoes this member. For {"a":{"b":[1,2]}} the array is visited with path "a.b"
      // and pointer "/a/b".
      const size_t path_size = path.size();
      const size_t pointer_size = pointer.size();
      if (!path.empty()) path += '.';
      path += member.key;
      json::AppendPointerToken(member.key, &pointer);
      WalkEligible(member.value, path, pointer, visit);
      path.resize(path_size);
      pointer.resize(pointer_size);
    }
  } else if (value.is_array()) {
    auto& items = value.as_array();
    // A visited array is not descended into, so arrays nested in its elements are never eligible
    // themselves. This also keeps the walk out of markers the visitor has just written.
    if (items.size() >= 2) {
      visit(std::as_const(path), std::as_const(pointer), items);
    } else if (items.size() == 1) {
      // A single-element array is passed through: the pointer gains "/0" but the path does not
      // change, so in [{"x":[1,2]}] the inner array has path "x" and pointer "/0/x".
      const size_t pointer_size = pointer.size();
      pointer += "/0";
      WalkEligible(items[0], path, pointer, visit);
      pointer.resize(pointer_size);
    }
  }
}

// Large 64-bit integers may be rounded here, which is acceptable for scores and sign tests but not
// for writing values back.
double AsDouble(const json::Value& number) {
  if (number.is_unsigned()) return static_cast<double>(number.as_unsigned());
  if (number.is_signed()) return static_cast<double>(number.as_signed());
  return number.as_float();
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The candidate order without its last rule (the earlier candidate first),
// which stable sorting supplies: true when a goes before b.
bool Before(const Candidate& a, const Candidate& b) {
  // Anomalous elements come first, then higher scores, then the first and last elements of an
  // array. Scores must not be NaN, or this stops being a valid sort order.
  if (a.anomalous != b.anomalous) return a.anomalous;
  if (a.score != b.score) return a.score > b.score;
  if (a.boundary != b.boundary) return a.boundary;
  return false;
}

// Round half away from zero, saturating at the int64 range.
int64_t RoundSaturating(double value) {
  const double rounded = std::round(value);
  // The literal rounds to 2^63 as a double, the first value that no longer fits. Writing the test
  // negated also sends NaN to the maximum instead of into an undefined cast.
  if (!(rounded < 9223372036854775807.0)) return std::numeric_limits<int64_t>::max();
  if (rounded < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(rounded);
}

// Clamps instead of wrapping, so a huge count cannot turn negative in the budget arithmetic.
int64_t Signed(uint64_t value) {
  return value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
             ? std::numeric_limits<int64_t>::max()
             : static_cast<int64_t>(value);
}

// The value at `pointer` inside `root`, for writing; nullptr when it does
// not resolve.
json::Value* ResolveMutable(json::Value& root, std::string_view pointer) {
  // Follows the pointer one token at a time. The empty pointer is the root itself; any other has
  // to start with a slash.
  if (pointer.empty()) return &root;
  if (pointer.front() != '/') return nullptr;
  json::Value* at = &root;
  size_t start = 1;
  while (true) {
    // For the last token find returns npos, which min turns into the end of the pointer.
    const size_t end = std::min(pointer.find('/', start), pointer.size());
    std::string token;
    for (size_t i = start; i < end; ++i) {
      if (pointer[i] != '~') {
        token += pointer[i];
      } else if (i + 1 < end && pointer[i + 1] == '0') {
        token += '~';
        ++i;
      } else if (i + 1 < end && pointer[i + 1] == '1') {
        token += '/';
        ++i;
      } else {
        // A tilde is valid only as ~0 for a tilde or ~1 for a slash.
        return nullptr;
      }
    }
    if (at->is_object()) {
      at = at->find(token);
      if (at == nullptr) return nullptr;
    } else if (at->is_array()) {
      // Array indices are plain decimal without leading zeros. At most 19 digits are let through,
      // so stoull cannot overflow or throw.
      if (token.empty() || token.size() > 19 || (token.size() > 1 && token[0] == '0') ||
          !std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return nullptr;
      }
      const uint64_t index = std::stoull(token);
      if (index >= at->as_array().size()) return nullptr;
      at = &at->as_array()[index];
    } else {
      return nullptr;
    }
    // Tested after the lookup, so a trailing slash still yields one more, empty token.
    if (end == pointer.size()) return at;
    start = end + 1;
  }
}

}  // namespace

// The returned items point into root, so root has to outlive the result and its arrays must not
// move or change while it is used.
std::vector<EligibleArray> collect_eligible_arrays(const json::Value& root) {
  std::vector<EligibleArray> arrays;
  auto visit = [&](const std::string& path, const std::string& pointer, const json::Array& items) {
    arrays.push_back({path, pointer, &items});
  };
  std::string path, pointer;
  WalkEligible(root, path, pointer, visit);
  return arrays;
}

// An array is preserved when a preserve path names it or something beneath it: "a.b.c" preserves
// the array at "a.b", as dropping its elements could lose "c". A preserve path above the array,
// such as "a", does not match.
bool is_preserved(const std::vector<std::string>& preserve_paths, std::string_view path) {
  for (const std::string& preserve : preserve_paths) {
    if (preserve == path) return true;
    // Requiring the dot stops "a.bc" from matching "a.b", and the size test requires at least one
    // character after that dot.
    if (preserve.size() > path.size() + 1 && preserve.compare(0, path.size(), path) == 0 &&
        preserve[path.size()] == '.') {
      return true;
    }
    // A root array has an empty path and contains everything, so any non-empty preserve path
    // preserves it.
    if (path.empty() && !preserve.empty()) return true;
  }
  return false;
}

// Sorts its own copy. An even count averages the two middle values, so {1,2,3,10} gives 2.5; an
// empty list gives 0.
double exact_median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  const double low = values[middle - 1];
  const double high = values[middle];
  const double mean = (low + high) / 2;
  // Halving first keeps the mean of two huge values finite.
  return std::isfinite(mean) ? mean : low / 2 + high / 2;
}

// Gathers numbers per member name across the elements, with bare numbers under "$self", and
// reduces each list to its median and the median absolute deviation from it.
std::unordered_map<std::string, FieldStats> numeric_field_stats(const json::Array& items) {
  std::unordered_map<std::string, std::vector<double>> values;
  for (const json::Value& item : items) {
    if (item.is_number()) {
      values["$self"].push_back(AsDouble(item));
    } else if (item.is_object()) {
      for (const json::Member& member : item.as_object()) {
        if (member.value.is_number()) values[member.key].push_back(AsDouble(member.value));
      }
    }
  }
  std::unordered_map<std::string, FieldStats> stats;
  for (auto& [name, field] : values) {
    // One value has nothing to deviate from, so the field gets no entry and callers must handle a
    // missing name.
    if (field.size() < 2) continue;
    const double median = exact_median(field);
    // Overwrites the values with their distances, so the median has to be taken first. For 1, 2,
    // 3, 10 the median is 2.5, the distances are 1.5, 0.5, 0.5, 7.5, and mad is 1.
    for (double& value : field) value = std::fabs(value - median);
    stats[name] = {median, exact_median(std::move(field))};
  }
  return stats;
}

// Distance from the median in units of scaled deviation: 10 among 1, 2, 3, 10 scores 7.5 / 1.4826,
// about 5.06. When mad is 0, as for 5, 5, 5, 9, division is impossible, so 5 scores 0 and 9 scores
// 1000.
double robust_z(double x, const FieldStats& stats) {
  if (stats.mad > 0) {
    const double z = std::fabs(x - stats.median) / (stats.mad * 1.4826);
    // inf/inf from extreme magnitudes: call it an outlier rather than NaN,
    // which would break the walk's ordering.
    return std::isnan(z) ? 1000.0 : z;
  }
  return x == stats.median ? 0.0 : 1000.0;
}

// Looks only at the element's direct members, comparing names without regard to ASCII case. The
// value's type counts too: "ok":"false" is a string and does not match, while "ok":false does. A
// member that does not match leaves the decision to the later ones.
bool is_anomalous(const json::Value& element) {
  if (!element.is_object()) return false;
  for (const json::Member& member : element.as_object()) {
    const std::string name = LowerAscii(member.key);
    const json::Value& value = member.value;
    if (IsOneOf(name, {"ok", "valid", "passed", "success", "healthy"})) {
      if (value.is_bool() && !value.as_bool()) return true;
    } else if (IsOneOf(name, {"error_count", "retry_count", "failure_count", "failures", "errors",
                              "retries"})) {
      if (value.is_number() && AsDouble(value) > 0) return true;
    } else if (IsOneOf(name, {"status", "status_code", "http_status", "code"})) {
      // Codes from 400 to 599 count, and only when held as an unsigned integer.
      if (value.is_unsigned() && value.as_unsigned() >= 400 && value.as_unsigned() <= 599) {
        return true;
      }
    }
  }
  return false;
}

// Objects with the same member names share a fingerprint whatever their values or member order:
// {"b":1,"a":2} gives "a,b". Other values are described by type alone, so all numbers are alike.
std::string structural_fingerprint(const json::Value& element) {
  switch (element.type()) {
    case json::Type::kNull:
      return "null";
    case json::Type::kBool:
      return "bool";
    case json::Type::kUnsigned:
    case json::Type::kSigned:
    case json::Type::kFloat:
      return "number";
    case json::Type::kString:
      return "string";
    case json::Type::kArray:
      return "array";
    case json::Type::kObject:
      break;
  }
  std::vector<std::string_view> names;
  for (const json::Member& member : element.as_object()) names.push_back(member.key);
  std::sort(names.begin(), names.end());
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += ',';
    joined += names[i];
  }
  return joined;
}

// Orders the droppable indices so that early places go to differently shaped elements. Each
// fingerprint group is sorted by importance, then the groups take turns: groups [3,5,7] and [1],
// in that order, give 3, 1, 5, 7. The map's keys view strings inside candidates, which must stay
// unchanged meanwhile.
std::vector<size_t> diversity_walk_order(const std::vector<Candidate>& candidates,
                                         const std::vector<size_t>& droppable) {
  std::map<std::string_view, std::vector<size_t>> by_fingerprint;  // ascending bytes
  for (const size_t index : droppable)
    by_fingerprint[candidates[index].fingerprint].push_back(index);
  std::vector<std::vector<size_t>> groups;
  groups.reserve(by_fingerprint.size());
  for (auto& [fingerprint, group] : by_fingerprint) {
    std::stable_sort(group.begin(), group.end(),
                     [&](size_t a, size_t b) { return Before(candidates[a], candidates[b]); });
    groups.push_back(std::move(group));
  }
  // Groups rank by their best element. The stable sort leaves ties in the map's ascending
  // fingerprint order, which keeps the result deterministic.
  std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
    return Before(candidates[a.front()], candidates[b.front()]);
  });
  std::vector<size_t> order;
  order.reserve(droppable.size());
  // Used-up groups leave the cycle, so one long group beside many short
  // ones costs its length, not its length times the number of groups.
  std::vector<const std::vector<size_t>*> active;
  active.reserve(groups.size());
  for (const auto& group : groups) active.push_back(&group);
  // Every active group is longer than round, so the indexing below is in range; the erase restores
  // that before the next round.
  for (size_t round = 0; !active.empty(); ++round) {
    for (const std::vector<size_t>* group : active) order.push_back((*group)[round]);
    std::erase_if(active,
                  [&](const std::vector<size_t>* group) { return group->size() <= round + 1; });
  }
  return order;
}

// Prepare measures this marker's compact text and Run inserts the marker again from the same hash
// and holder, so both must keep building it here for the counts to match the output.
json::Value marker_json(std::string_view hash, std::string_view holder) {
  json::Object reference;
  reference.push_back({"hash", json::Value(hash)});
  reference.push_back({"alg", json::Value("sha256")});
  reference.push_back({"namespace", json::Value(holder)});
  json::Object marker;
  marker.push_back({std::string(kMarkerKey), json::Value(std::move(reference))});
  return json::Value(std::move(marker));
}

// The three lists run in parallel and need equal lengths; a marker is read only where the kept
// flag is false.
std::string assemble(const std::vector<std::string>& items, const std::vector<bool>& kept,
                     const std::vector<std::string>& markers) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += kept[i] ? items[i] : markers[i];
  }
  out += ']';
  return out;
}

// Puts originals back into a copy and skips pointers that do not resolve. The map visits "/a"
// before "/a/0", so a restored parent is in place before anything inside it is written.
json::Value revert_markers(const json::Value& value,
                           const std::map<std::string, json::Value>& originals) {
  json::Value copy = value;
  for (const auto& [pointer, original] : originals) {
    if (json::Value* at = ResolveMutable(copy, pointer)) *at = original;
  }
  return copy;
}

Result<PrunePlan, JsonPruneError> PrunePlan::Prepare(std::string_view input,
                                                     const TokenEstimator& estimator,
                                                     const LossyOptions& options) {
  auto read = ReadRewriteInput(input);
  if (!read.ok()) return read.error();
  PrunePlan plan(estimator);
  // The tree has to reach its final place in the plan before arrays are collected, because the
  // collected items point into it.
  plan.root_ = std::move(read).value();
  plan.holder_ = options.holder;
  for (const EligibleArray& array : collect_eligible_arrays(plan.root_)) {
    // Every dropped element carries its array's pointer, so an array under
    // a huge key would cost that key once per element; such arrays are
    // left whole, as preserved ones are.
    const bool preserved = is_preserved(options.preserve_paths, array.path) ||
                           array.pointer.size() > kMaxPrunablePointerBytes;
    // Preserved arrays get an entry too, without candidates, so that positions in arrays_ still
    // match the walk in Run.
    ArrayPlan array_plan{array.pointer, preserved, {}};
    const json::Array& items = *array.items;
    plan.elements_total_ += items.size();
    if (array_plan.preserved) {
      plan.preserved_total_ += items.size();
      plan.arrays_.push_back(std::move(array_plan));
      continue;
    }
    const auto stats = numeric_field_stats(items);
    const auto self = stats.find("$self");
    for (size_t i = 0; i < items.size(); ++i) {
      const json::Value& item = items[i];
      Candidate candidate;
      candidate.bytes = json::ToCompact(item);
      candidate.fingerprint = structural_fingerprint(item);
      if (item.is_number() && self != stats.end()) {
        candidate.score = robust_z(AsDouble(item), self->second);
      } else if (item.is_object()) {
        for (const json::Member& member : item.as_object()) {
          if (!member.value.is_number()) continue;
          const auto field = stats.find(member.key);
          if (field == stats.end()) continue;
          // An object is scored by its most unusual numeric field, so one outlier is enough to
          // move it forward.
          candidate.score =
              std::max(candidate.score, robust_z(AsDouble(member.value), field->second));
        }
      }
      candidate.anomalous = is_anomalous(item);
      candidate.boundary = i == 0 || i + 1 == items.size();
      // The index this array's plan will have once it is appended after the loop.
      candidate.array = plan.arrays_.size();
      candidate.item = i;
      Element element;
      // Hashes the compact text, the same bytes that Run hands back for a dropped element.
      element.hash = hex_sha256(candidate.bytes);
      element.marker = json::ToCompact(marker_json(element.hash, options.holder));
      element.tokens = estimator.count_bytes(candidate.bytes);
      element.marker_tokens = estimator.count_bytes(element.marker);
      // Taken before the two appends below; candidates_ and elements_ grow together, so one index
      // serves both.
      array_plan.candidates.push_back(plan.candidates_.size());
      plan.candidates_.push_back(std::move(candidate));
      plan.elements_.push_back(std::move(element));
    }
    plan.arrays_.push_back(std::move(array_plan));
  }
  std::vector<size_t> droppable;
  for (size_t i = 0; i < plan.candidates_.size(); ++i) {
    // Replacing an element must save tokens: one of 30 tokens with a 40-token marker stays, and so
    // does one that ties.
    if (plan.elements_[i].tokens > plan.elements_[i].marker_tokens) droppable.push_back(i);
  }
  plan.droppable_ = diversity_walk_order(plan.candidates_, droppable);
  return plan;
}

// Works on local flags and a copy of the tree, so one plan can be run with several ratios.
std::optional<PruneOutcome> PrunePlan::Run(double keep_ratio) const {
  if (droppable_.empty()) return std::nullopt;
  const double ratio = keep_ratio >= 0.0 ? std::min(keep_ratio, 1.0) : 0.0;  // NaN keeps nothing

  std::vector<bool> kept(candidates_.size(), true);
  int64_t content = 0, markers = 0, bytes = 0;
  // Starts from the smallest state, with every droppable element replaced. Elements that are not
  // droppable stay kept and count towards neither the totals nor the budget.
  for (const size_t index : droppable_) {
    kept[index] = false;
    content += Signed(elements_[index].tokens);
    markers += Signed(elements_[index].marker_tokens);
    bytes += Signed(elements_[index].marker.size());
  }
  // The ratio applies to what dropping can save, since the markers are the floor. With content
  // 1000, markers 200 and ratio 0.5, the budget is 200 + 400 = 600.
  const int64_t scaled = RoundSaturating(static_cast<double>(content - markers) * ratio);
  const int64_t budget = scaled > std::numeric_limits<int64_t>::max() - markers
                             ? std::numeric_limits<int64_t>::max()
                             : markers + scaled;
  int64_t tokens = markers;
  int64_t kept_count = 0;
  std::vector<int> exact_checks(arrays_.size(), 0);
  // The count of each array as assembled under the current flags, known
  // from its last exact check while no flag in it has changed since: the
  // "not kept" side of the next check is then that count, which halves the
  // exact counting without changing any decision.
  std::vector<std::optional<int64_t>> assembled(arrays_.size());

  // Compact JSON of one array under the current flags, with `index` forced
  // to `keep`.
  auto assemble_with = [&](const ArrayPlan& array, size_t index, bool keep) {
    std::string out = "[";
    for (size_t i = 0; i < array.candidates.size(); ++i) {
      const size_t at = array.candidates[i];
      if (i > 0) out += ',';
      const bool is_kept = at == index ? keep : static_cast<bool>(kept[at]);
      out += is_kept ? candidates_[at].bytes : elements_[at].marker;
    }
    out += ']';
    return out;
  };

  for (const size_t index : droppable_) {
    const Element& element = elements_[index];
    const int64_t b = Signed(candidates_[index].bytes.size());
    const int64_t m = Signed(element.marker.size());
    const int64_t t = Signed(element.tokens);
    const int64_t u = Signed(element.marker_tokens);
    int64_t new_tokens = tokens - u + t;
    // Two cheap tests avoid counting whole arrays. The first compares bytes with the token budget,
    // which suffices if a token covers at least one byte. The second sums separate counts plus
    // slack, because joined text may count differently: with 10 elements kept, the slack is 5 + 32
    // = 37.
    bool keep = bytes - m + b <= budget || new_tokens + kept_count / 2 + 32 <= budget;
    if (!keep) {
      const size_t array = candidates_[index].array;
      // Each exact check assembles and counts a whole array, so their number is capped per array.
      // Beyond the cap only the cheap tests can keep an element.
      if (exact_checks[array] < kExactChecksPerArray) {
        ++exact_checks[array];
        const int64_t with =
            Signed(estimator_->count_bytes(assemble_with(arrays_[array], index, true)));
        if (!assembled[array]) {
          assembled[array] =
              Signed(estimator_->count_bytes(assemble_with(arrays_[array], index, false)));
        }
        const int64_t without = *assembled[array];
        // Only the difference between the two counts is charged, so brackets, commas and unchanged
        // neighbours cancel out. On rejection the flag stays false and the cached count remains
        // valid.
        if (tokens + (with - without) <= budget) {
          keep = true;
          new_tokens = tokens + (with - without);
          kept[index] = true;
          assembled[array] = with;
        }
      }
    } else {
      // The element is kept without an exact count, so the cached count no longer describes the
      // array.
      assembled[candidates_[index].array].reset();
    }
    // A rejected element does not end the walk; a smaller one later may still fit.
    if (!keep) continue;
    kept[index] = true;
    tokens = new_tokens;
    bytes = bytes - m + b;
    ++kept_count;
  }

  PruneOutcome outcome;
  outcome.value = root_;
  size_t array_index = 0;
  auto rewrite = [&](const std::string&, const std::string&, json::Array& items) {
    // Advances for preserved arrays as well, before the return below, or all later arrays would
    // get the wrong plan.
    const ArrayPlan& array = arrays_[array_index++];
    if (array.preserved) return;
    for (size_t i = 0; i < array.candidates.size(); ++i) {
      const size_t at = array.candidates[i];
      if (kept[at]) continue;
      items[i] = marker_json(elements_[at].hash, holder_);
      // The index is appended to the array's pointer, so element 3 of "/a/b" is recorded as
      // "/a/b/3".
      outcome.dropped.push_back(
          {elements_[at].hash, candidates_[at].bytes, array.pointer + "/" + std::to_string(i)});
    }
  };
  std::string path, pointer;
  WalkEligible(outcome.value, path, pointer, rewrite);
  // When the budget let every element back in, the result is the same as having nothing to drop.
  if (outcome.dropped.empty()) return std::nullopt;
  outcome.eligible_arrays = arrays_.size();
  outcome.elements = elements_total_;
  outcome.preserved_elements = preserved_total_;
  outcome.dropped_elements = outcome.dropped.size();
  // Preserved elements are counted apart: 10 in total with 4 preserved and 2 dropped leaves 4
  // kept.
  outcome.kept_elements = elements_total_ - preserved_total_ - outcome.dropped_elements;
  return outcome;
}

// An empty optional means nothing was replaced, and an error means the input could not be read.
// Empty input or a ratio of 1 or more returns before parsing, so malformed text is not reported
// then. A NaN ratio passes this test and Run treats it as 0.
Result<std::optional<PruneOutcome>, JsonPruneError> prune(std::string_view input,
                                                          const TokenEstimator& estimator,
                                                          const LossyOptions& options) {
  if (input.empty() || options.keep_ratio >= 1.0) return std::optional<PruneOutcome>();
  auto plan = PrunePlan::Prepare(input, estimator, options);
  if (!plan.ok()) return plan.error();
  return plan->Run(options.keep_ratio);
}

}  // namespace kestrune::json_prune
