/*
 * Reads a JSON description of what to fit into a plain spec, then turns that spec into the
 * matching request object. Reading parses the text, rejects repeated keys outside the data areas,
 * and fills the spec through helpers that return false at the first mismatch; the entry point
 * turns each such failure into one shared error. Large JSON values are moved out of the parsed
 * document instead of copied. Preparation switches on the kind and hands the fields to the request
 * factories, where rules about the content itself, such as the representation name or the position
 * of message indices, are enforced.
 */
#include "request/input_document.h"

#include <algorithm>
#include <initializer_list>

#include "json/reader.h"
#include "request/context_request.h"
#include "request/data_request.h"
#include "request/text_request.h"

namespace kestrune {
namespace {

constexpr FitError kInvalidDocument = FitError::InvalidInput("invalid input document");

// True when every member of `object` is one of `allowed`. Repeated members
// never reach here: the reader refuses them in records.
bool OnlyMembers(const json::Object& object, std::initializer_list<std::string_view> allowed) {
  // An empty object passes, so this catches unknown members and nothing else; missing ones show up
  // when the callers look them up.
  return std::all_of(object.begin(), object.end(), [&](const json::Member& member) {
    return std::find(allowed.begin(), allowed.end(), member.key) != allowed.end();
  });
}

bool ReadString(const json::Value* value, std::string* out) {
  // Accepts null so that a find() result can be passed straight in, which makes an absent member
  // and a mistyped one fail alike.
  if (value == nullptr || !value->is_string()) return false;
  *out = value->as_string();
  return true;
}

// An optional boolean member: absent keeps the default.
bool ReadFlag(const json::Value& record, std::string_view key, bool* out) {
  const json::Value* value = record.find(key);
  if (value == nullptr) return true;
  if (!value->is_bool()) return false;
  *out = value->as_bool();
  return true;
}

// A missing kind, a kind that is not a string and a name that Parse does not accept all give
// nullopt, and the callers treat that as a mismatch.
std::optional<FitFormat> KindOf(const json::Value& record) {
  const json::Value* kind = record.find("kind");
  if (kind == nullptr || !kind->is_string()) return std::nullopt;
  return Parse<FitFormat>(kind->as_string());
}

bool ReadContent(json::Value& record, FitGroupContent* content) {
  if (!record.is_object()) return false;
  auto kind = KindOf(record);
  // An empty optional equals no format, so an unreadable kind fails this test and is then refused
  // by the next one.
  if (kind == FitFormat::kText) {
    return OnlyMembers(record.as_object(), {"kind", "text"}) &&
           ReadString(record.find("text"), &content->text);
  }
  if (kind != FitFormat::kJsonData || !OnlyMembers(record.as_object(), {"kind", "value", "representation"})) {
    return false;
  }
  json::Value* value = record.find("value");
  if (value == nullptr) return false;
  content->is_json = true;
  // Moves the value out of the parsed document, leaving the record's member in a moved-from state.
  // Nothing may read `value` from this record again; the lookup of `representation` below is
  // unaffected.
  content->value = std::move(*value);
  const json::Value* representation = record.find("representation");
  // An absent representation leaves the default "json" in place. A present one must be a string,
  // but its spelling is not checked until prepare() runs.
  return representation == nullptr || ReadString(representation, &content->representation);
}

bool ReadGroup(json::Value& record, FitGroupSpec* group) {
  if (!record.is_object() || !OnlyMembers(record.as_object(), {"id", "required", "content"})) {
    return false;
  }
  json::Value* content = record.find("content");
  return ReadString(record.find("id"), &group->id) && ReadFlag(record, "required", &group->required) &&
         content != nullptr && ReadContent(*content, &group->content);
}

bool ReadMessageGroup(const json::Value& record, MessageGroup* group) {
  if (!record.is_object() || !OnlyMembers(record.as_object(), {"id", "indices", "required"})) {
    return false;
  }
  const json::Value* indices = record.find("indices");
  if (!ReadString(record.find("id"), &group->id) || !ReadFlag(record, "required", &group->required) ||
      indices == nullptr || !indices->is_array()) {
    return false;
  }
  for (const json::Value& index : indices->as_array()) {
    // Negative or fractional positions are refused here by type. An empty list, gaps, overlaps and
    // positions past the last message are left to PreparedRequest::New, which knows the messages.
    if (!index.is_unsigned()) return false;
    group->indices.push_back(index.as_unsigned());
  }
  return true;
}

bool ReadDocument(json::Value& document, FitInputSpec* spec) {
  if (!document.is_object()) return false;
  auto kind = KindOf(document);
  if (!kind) return false;
  spec->kind = *kind;
  switch (*kind) {
    case FitFormat::kText:
      return OnlyMembers(document.as_object(), {"kind", "text"}) &&
             ReadString(document.find("text"), &spec->text);
    case FitFormat::kJsonData: {
      if (!OnlyMembers(document.as_object(), {"kind", "value", "representation"})) return false;
      json::Value* value = document.find("value");
      if (value == nullptr) return false;
      spec->value = std::move(*value);
      const json::Value* representation = document.find("representation");
      return representation == nullptr || ReadString(representation, &spec->representation);
    }
    case FitFormat::kContext: {
      if (!OnlyMembers(document.as_object(), {"kind", "query", "groups"})) return false;
      std::string query;
      // The query is mandatory for this kind, so a null is refused here, whereas the chat kinds
      // below take null as no query.
      if (!ReadString(document.find("query"), &query)) return false;
      spec->query = std::move(query);
      json::Value* groups = document.find("groups");
      if (groups == nullptr || !groups->is_array()) return false;
      for (json::Value& record : groups->as_array()) {
        // The group is appended first and filled in place. A failure can leave a half-read group
        // behind, which does no harm because read() then returns the error and drops the spec.
        spec->groups.emplace_back();
        if (!ReadGroup(record, &spec->groups.back())) return false;
      }
      return true;
    }
    case FitFormat::kOpenaiChat:
    case FitFormat::kAnthropicMessages: {
      if (!OnlyMembers(document.as_object(), {"kind", "payload", "query", "groups"})) return false;
      json::Value* payload = document.find("payload");
      if (payload == nullptr) return false;
      spec->payload = std::move(*payload);
      const json::Value* query = document.find("query");
      if (query != nullptr && !query->is_null()) {
        std::string text;
        if (!ReadString(query, &text)) return false;
        spec->query = std::move(text);
      }
      const json::Value* groups = document.find("groups");
      // Leaving the list empty is valid: PreparedRequest::New then gives each message a required
      // group of its own.
      if (groups == nullptr) return true;
      if (!groups->is_array()) return false;
      for (const json::Value& record : groups->as_array()) {
        spec->message_groups.emplace_back();
        if (!ReadMessageGroup(record, &spec->message_groups.back())) return false;
      }
      return true;
    }
  }
  return false;
}

// JSON under `value` and `payload` (also a group content's `value`) is data:
// a repeated key there keeps its later value. Anywhere else a repeat is a
// record member given twice.
bool RepeatInData(std::string_view pointer) {
  std::vector<std::string_view> segments;
  // Splits after the leading slash: "/value/a" gives "value" and "a". The bound is inclusive so
  // that a trailing empty segment counts, as in "/value/", where an empty key is repeated inside
  // the data. An empty pointer gives no segments.
  for (size_t start = 1; start <= pointer.size();) {
    const size_t slash = pointer.find('/', start);
    const size_t end = slash == std::string_view::npos ? pointer.size() : slash;
    segments.push_back(pointer.substr(start, end - start));
    start = end + 1;
  }
  // More than one segment is needed because the repeat must lie inside the data. "/value/a" is
  // tolerated, while "/value" alone means the record gave `value` twice. Likewise
  // "/groups/0/content/value/k" has five segments and passes, but without "/k" it has four and is
  // refused.
  if (segments.size() > 1 && (segments[0] == "value" || segments[0] == "payload")) return true;
  return segments.size() > 4 && segments[0] == "groups" && segments[2] == "content" &&
         segments[3] == "value";
}

}  // namespace

FitResult<FitInputSpec> FitInputSpec::read(std::string_view text) {
  std::vector<std::string> repeats;
  json::ReadOptions options;
  // Whether a repeat is tolerable depends on where it is, so the reader is told to accept them all
  // and report their pointers for the check below.
  options.duplicate_keys = json::DuplicateKeys::kLastWins;
  options.repeated_keys = &repeats;
  auto document = json::Read(text, options);
  if (!document.ok()) return kInvalidDocument;
  for (const std::string& pointer : repeats) {
    if (!RepeatInData(pointer)) return kInvalidDocument;
  }
  FitInputSpec spec;
  if (!ReadDocument(*document, &spec)) return kInvalidDocument;
  return spec;
}

// Callable on an rvalue only, because it moves the fields out; a spec can be prepared once.
FitResult<std::unique_ptr<FitRequest>> FitInputSpec::prepare() && {
  switch (kind) {
    case FitFormat::kText: {
      auto request = TextRequest::New(std::move(text));
      if (!request.ok()) return request.error();
      // TextRequest::New yields the object itself, so it is moved to the heap here; the other
      // factories already return an owning pointer.
      return std::unique_ptr<FitRequest>(new TextRequest(std::move(request).value()));
    }
    case FitFormat::kJsonData: {
      auto request = DataRequest::data(std::move(value), representation);
      if (!request.ok()) return request.error();
      return std::unique_ptr<FitRequest>(std::move(request).value());
    }
    case FitFormat::kContext: {
      std::vector<ContextGroup> converted;
      for (FitGroupSpec& group : groups) {
        ContextGroup out{std::move(group.id), std::string(), group.required};
        if (group.content.is_json) {
          // Uses the same factory as a top-level JSON document, so a group's content gets the same
          // snapshot, scan and representation check. The first failing group ends the preparation.
          auto data = DataRequest::data(std::move(group.content.value), group.content.representation);
          if (!data.ok()) return data.error();
          out.content = std::move(data).value();
        } else {
          out.content = std::move(group.content.text);
        }
        converted.push_back(std::move(out));
      }
      // read() sets a query for each context document it accepts; the fallback covers a spec
      // filled in some other way and passes an empty query on.
      auto request = ContextRequest::New(std::move(query).value_or(""), std::move(converted));
      if (!request.ok()) return request.error();
      return std::unique_ptr<FitRequest>(std::move(request).value());
    }
    case FitFormat::kOpenaiChat:
    case FitFormat::kAnthropicMessages: {
      auto request = PreparedRequest::New(std::move(payload), std::move(query),
                                          std::move(message_groups), kind);
      if (!request.ok()) return request.error();
      return std::unique_ptr<FitRequest>(std::move(request).value());
    }
  }
  return FitError::Internal();
}

}  // namespace kestrune
