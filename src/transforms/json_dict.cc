#include "transforms/json_dict.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/writer.h"

namespace kestrune::json_dict {
namespace {

constexpr uint32_t kNoGroup = std::numeric_limits<uint32_t>::max();

// Every node of the document, in pre-order. A node's compact text is the
// slice [begin, end) of the document's compact text, so the whole tree is
// serialised once and each subtree's text is a view into it.
struct Node {
  size_t begin = 0;
  size_t end = 0;
  size_t next = 0;            // the first node after this subtree
  uint32_t group = kNoGroup;  // distinct-text group of a dictable node
};

struct Serialized {
  std::string text;
  std::vector<Node> nodes;
};

void Serialize(const json::Value& value, Serialized& out) {
  size_t id = out.nodes.size();
  out.nodes.push_back({out.text.size()});
  if (value.is_array()) {
    out.text.push_back('[');
    bool first = true;
    for (const json::Value& element : value.as_array()) {
      if (!first) out.text.push_back(',');
      first = false;
      Serialize(element, out);
    }
    out.text.push_back(']');
  } else if (value.is_object()) {
    out.text.push_back('{');
    bool first = true;
    for (const json::Member& member : value.as_object()) {
      if (!first) out.text.push_back(',');
      first = false;
      json::AppendQuoted(member.key, &out.text);
      out.text.push_back(':');
      Serialize(member.value, out);
    }
    out.text.push_back('}');
  } else {
    json::AppendCompact(value, &out.text);
  }
  Node& node = out.nodes[id];
  node.end = out.text.size();
  node.next = out.nodes.size();
  if ((value.is_string() || value.is_array() || value.is_object()) &&
      node.end - node.begin >= kMinDictableBytes) {
    node.group = 0;  // marked dictable; the real group comes from counting
  }
}

// count_dictable: groups the dictable nodes by text and counts each group.
std::vector<uint32_t> count_dictable(Serialized& doc) {
  std::vector<uint32_t> counts;
  std::unordered_map<std::string_view, uint32_t> groups;
  std::string_view text = doc.text;
  for (Node& node : doc.nodes) {
    if (node.group == kNoGroup) continue;
    auto [it, inserted] = groups.emplace(text.substr(node.begin, node.end - node.begin),
                                         static_cast<uint32_t>(counts.size()));
    if (inserted) counts.push_back(0);
    node.group = it->second;
    ++counts[it->second];
  }
  return counts;
}

struct Replacement {
  const Serialized& doc;
  const std::vector<uint32_t>& counts;
  std::vector<uint32_t> entry_of_group;  // kNoGroup until first replaced
  std::vector<size_t> entries;           // node ids, first-replacement order
  std::string data;
};

// replace: rebuilds the document text top-down, turning the outermost
// repeated dictable values into references.
void replace(const json::Value& value, size_t& id, Replacement& state) {
  const Node& node = state.doc.nodes[id];
  if (node.group != kNoGroup && state.counts[node.group] >= 2) {
    uint32_t& entry = state.entry_of_group[node.group];
    if (entry == kNoGroup) {
      entry = static_cast<uint32_t>(state.entries.size());
      state.entries.push_back(id);
    }
    state.data += "{\"";
    state.data += kRefKey;
    state.data += "\":";
    state.data += std::to_string(entry);
    state.data.push_back('}');
    id = node.next;
    return;
  }
  ++id;
  if (value.is_array()) {
    state.data.push_back('[');
    bool first = true;
    for (const json::Value& element : value.as_array()) {
      if (!first) state.data.push_back(',');
      first = false;
      replace(element, id, state);
    }
    state.data.push_back(']');
  } else if (value.is_object()) {
    state.data.push_back('{');
    bool first = true;
    for (const json::Member& member : value.as_object()) {
      if (!first) state.data.push_back(',');
      first = false;
      json::AppendQuoted(member.key, &state.data);
      state.data.push_back(':');
      replace(member.value, id, state);
    }
    state.data.push_back('}');
  } else {
    state.data.append(state.doc.text, node.begin, node.end - node.begin);
  }
}

// The entry index of a reference object, or nullopt.
const json::Value* ReferenceIndex(const json::Value& value) {
  if (!value.is_object() || value.as_object().size() != 1) return nullptr;
  const json::Member& member = value.as_object()[0];
  if (member.key != kRefKey) return nullptr;
  return &member.value;
}

// The in-range entry index of a reference, or nullopt.
std::optional<uint64_t> ReferencedEntry(const json::Value& value, size_t entries) {
  const json::Value* index = ReferenceIndex(value);
  if (index == nullptr) return std::nullopt;
  uint64_t i = 0;
  if (index->is_unsigned()) {
    i = index->as_unsigned();
  } else if (index->is_signed() && index->as_signed() >= 0) {
    i = static_cast<uint64_t>(index->as_signed());
  } else {
    return std::nullopt;
  }
  if (i >= entries) return std::nullopt;
  return i;
}

// Bytes of entry text that expanding `value` would copy, saturating past
// `limit`.
size_t CopiedBytes(const json::Value& value, const std::vector<size_t>& entry_bytes, size_t limit) {
  if (std::optional<uint64_t> entry = ReferencedEntry(value, entry_bytes.size())) {
    return entry_bytes[*entry];
  }
  size_t total = 0;
  auto add = [&](const json::Value& child) {
    total += CopiedBytes(child, entry_bytes, limit);
    if (total > limit) total = limit + 1;
  };
  if (value.is_array()) {
    for (const json::Value& element : value.as_array()) add(element);
  } else if (value.is_object()) {
    for (const json::Member& member : value.as_object()) add(member.value);
  }
  return total;
}

// `value` with every in-range reference replaced by a copy of its entry.
// Entries are not expanded again.
json::Value Expand(const json::Value& value, const json::Array& dictionary) {
  if (value.is_array()) {
    json::Array out;
    out.reserve(value.as_array().size());
    for (const json::Value& element : value.as_array()) out.push_back(Expand(element, dictionary));
    return json::Value(std::move(out));
  }
  if (!value.is_object()) return value;
  if (std::optional<uint64_t> entry = ReferencedEntry(value, dictionary.size())) {
    return dictionary[*entry];
  }
  json::Object out;
  out.reserve(value.as_object().size());
  for (const json::Member& member : value.as_object()) {
    out.push_back({member.key, Expand(member.value, dictionary)});
  }
  return json::Value(std::move(out));
}

// Expands the root when it is a dictionary frame (anything else, including
// a frame nested deeper, comes back unchanged), refusing frames that would
// copy more than kMaxRestoredBytes.
std::optional<json::Value> BoundedRestore(const json::Value& value) {
  if (!value.is_object() || value.as_object().size() != 2) return value;
  const json::Value* dictionary = value.find(kDictKey);
  const json::Value* data = value.find(kDataKey);
  if (dictionary == nullptr || data == nullptr || !dictionary->is_array()) return value;
  std::vector<size_t> entry_bytes;
  entry_bytes.reserve(dictionary->as_array().size());
  for (const json::Value& entry : dictionary->as_array()) {
    entry_bytes.push_back(json::ToCompact(entry).size());
  }
  if (CopiedBytes(*data, entry_bytes, kMaxRestoredBytes) > kMaxRestoredBytes) return std::nullopt;
  return Expand(*data, dictionary->as_array());
}

}  // namespace

Result<std::string, JsonDictError> dict_json(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  auto parsed = ReadRewriteInput(bytes);
  if (!parsed.ok()) return parsed.error();

  Serialized doc;
  doc.text.reserve(bytes.size());
  Serialize(parsed.value(), doc);
  std::vector<uint32_t> counts = count_dictable(doc);

  Replacement state{doc, counts, std::vector<uint32_t>(counts.size(), kNoGroup), {}, {}};
  state.data.reserve(doc.text.size());
  size_t id = 0;
  replace(parsed.value(), id, state);
  if (state.entries.empty()) return std::string(bytes);

  std::string out;
  out.reserve(doc.text.size() + 32);
  out += "{\"";
  out += kDictKey;
  out += "\":[";
  for (size_t i = 0; i < state.entries.size(); ++i) {
    if (i > 0) out.push_back(',');
    const Node& node = doc.nodes[state.entries[i]];
    out.append(doc.text, node.begin, node.end - node.begin);
  }
  out += "],\"";
  out += kDataKey;
  out += "\":";
  out += state.data;
  out.push_back('}');
  return out;
}

Result<std::string, JsonDictError> undict_json(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  auto parsed = ReadTransformInput(bytes);
  if (!parsed.ok()) return parsed.error();
  std::optional<json::Value> restored = BoundedRestore(parsed.value());
  if (!restored) return JsonDictError{"dictionary expands past 64 MiB"};
  return json::ToCompact(*restored);
}

bool round_trips(std::string_view original, std::string_view candidate) {
  auto before = ReadRewriteInput(original);
  auto after = ReadTransformInput(candidate);
  if (!before.ok() || !after.ok()) return false;
  std::optional<json::Value> restored = BoundedRestore(after.value());
  return restored && json::Equal(*restored, before.value());
}

}  // namespace kestrune::json_dict
