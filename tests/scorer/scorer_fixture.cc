/*
 * Builds the on-disk setup that scorer tests run against and offers helpers for approvals and
 * tickets. Constructing Assets copies a runtime package into a fresh temporary directory and runs
 * the provisioning script over it; the approval file this leaves is what approval() reads as raw
 * JSON and config() as a validated config. WithMember and WithoutMember turn that JSON into
 * altered approval text, while Await turns a ticket into a completion and ErrorOf picks out its
 * error. Problems are reported through non-fatal EXPECT checks, so a test carries on after one.
 */
#include "scorer_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "json/reader.h"
#include "json/writer.h"

namespace kestrune::scorer::testing {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kestrune-scorer-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX inside pattern's own buffer, so pattern holds the real
  // directory name afterwards.
  char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

Assets::Assets(Runtime runtime, Timeouts timeouts) {
  const char* source =
      runtime == Runtime::kReference ? KESTRUNE_SCORER_RUNTIME : KESTRUNE_FAKE_RUNTIME;
  // The script is given this copy as its runtime source, so it has to be filled before the command
  // runs.
  fs::create_directory(this->runtime());
  for (std::string_view name : kRuntimeFiles) {
    fs::copy_file(fs::path(source) / name, fs::path(this->runtime()) / name);
  }
  std::string command = "/usr/bin/python3 -I -S -B '" KESTRUNE_SCORER_PROVISION "'";
  command += " --bundle '" + bundle() + "' --scratch '" + scratch() + "' --approval '" +
             approval_path() + "' --runtime-source '" + this->runtime() + "'";
  command += " --startup-timeout-ms " + std::to_string(timeouts.startup_ms);
  command += " --inference-timeout-ms " + std::to_string(timeouts.inference_ms);
  command += " --cleanup-timeout-ms " + std::to_string(timeouts.cleanup_ms);
  // std::system returns a wait status, so a normal exit has to be established before the exit code
  // is read.
  int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

json::Value Assets::approval() const {
  auto parsed = json::Read(ReadFile(approval_path()));
  EXPECT_TRUE(parsed.ok());
  return parsed.ok() ? *parsed : json::Value();
}

SelectRuntimeConfig Assets::config() const {
  auto config = SelectRuntimeConfig::from_path(approval_path());
  EXPECT_TRUE(config.ok());
  return config.ok() ? *config : SelectRuntimeConfig{};
}

void Assets::set_fake_mode(const std::string& mode) const {
  WriteFile(bundle() + "/fake-mode", mode);
}

std::string WithMember(const json::Value& approval, const std::string& key, json::Value value) {
  json::Value copy = approval;
  if (json::Value* existing = copy.find(key)) {
    *existing = std::move(value);
  } else {
    copy.as_object().push_back({key, std::move(value)});
  }
  return json::ToCompact(copy);
}

std::string WithoutMember(const json::Value& approval, const std::string& key) {
  json::Value copy = approval;
  auto& members = copy.as_object();
  for (auto it = members.begin(); it != members.end(); ++it) {
    // Erasing may invalidate the iterator, so the loop ends at once; an absent key leaves the copy
    // unchanged.
    if (it->key == key) {
      members.erase(it);
      break;
    }
  }
  return json::ToCompact(copy);
}

ScoreCompletion Await(ScoreTicket& ticket) {
  struct Signal {
    std::mutex lock;
    std::condition_variable done;
    bool fired = false;
  };
  // The callback shares ownership of the signal, so one that runs after the wait has timed out
  // still finds live memory.
  auto signal = std::make_shared<Signal>();
  ticket.on_complete([signal] {
    std::lock_guard<std::mutex> guard(signal->lock);
    signal->fired = true;
    signal->done.notify_all();
  });
  std::unique_lock<std::mutex> guard(signal->lock);
  bool fired =
      signal->done.wait_for(guard, std::chrono::seconds(60), [&] { return signal->fired; });
  EXPECT_TRUE(fired) << "ticket did not complete";
  guard.unlock();
  auto completion = ticket.try_take();
  EXPECT_TRUE(completion.has_value());
  return completion ? std::move(*completion) : ScoreCompletion{};
}

std::optional<RuntimeError> ErrorOf(const ScoreCompletion& completion) {
  if (auto* error = std::get_if<RuntimeError>(&completion.result)) return *error;
  return std::nullopt;
}

}  // namespace kestrune::scorer::testing
