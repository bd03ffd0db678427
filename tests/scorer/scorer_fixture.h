// Test assets for the scorer runtime: a temporary directory holding a copy
// of a runtime package (the reference one or the misbehaving test worker),
// a bundle and an approval provisioned by the reference provisioning
// script, and helpers to wait for tickets.
#ifndef KESTRUNE_TESTS_SCORER_SCORER_FIXTURE_H_
#define KESTRUNE_TESTS_SCORER_SCORER_FIXTURE_H_

#include <cstdint>
#include <string>

#include "json/value.h"
#include "scorer/score_ticket.h"
#include "scorer/select_runtime_config.h"

namespace kestrune::scorer::testing {

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// A fresh directory under the system's temporary directory, removed with
// everything below it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct Timeouts {
  uint64_t startup_ms = 30000;
  uint64_t inference_ms = 10000;
  uint64_t cleanup_ms = 500;
};

enum class Runtime { kReference, kFake };

// Runtime copy in dir/runtime, bundle in dir/bundle, scratch in
// dir/scratch, approval in dir/approval.json.
class Assets {
 public:
  explicit Assets(Runtime runtime = Runtime::kReference, Timeouts timeouts = {});

  const std::string& dir() const { return dir_.path(); }
  std::string runtime() const { return dir_ / "runtime"; }
  std::string bundle() const { return dir_ / "bundle"; }
  std::string scratch() const { return dir_ / "scratch"; }
  std::string approval_path() const { return dir_ / "approval.json"; }

  // The provisioned approval as JSON.
  json::Value approval() const;
  // The provisioned approval as a validated config (asserts it is valid).
  SelectRuntimeConfig config() const;

  // The test worker's load behaviour (see fake_runtime/__main__.py).
  void set_fake_mode(const std::string& mode) const;

 private:
  TempDir dir_;
};

// `approval` with member `key` replaced by (or, when absent, added as)
// `value`, written compactly.
std::string WithMember(const json::Value& approval, const std::string& key, json::Value value);
std::string WithoutMember(const json::Value& approval, const std::string& key);

// Waits (generously) for the ticket to complete and takes the completion.
ScoreCompletion Await(ScoreTicket& ticket);

// The error of a completion, or nothing when it holds scores.
std::optional<RuntimeError> ErrorOf(const ScoreCompletion& completion);

}  // namespace kestrune::scorer::testing

#endif  // KESTRUNE_TESTS_SCORER_SCORER_FIXTURE_H_
