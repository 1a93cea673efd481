/*
 * Implements scoped test fixtures: a randomly named temporary folder and an environment variable
 * override. Both do their work in the constructor and undo it in the destructor, so tests clean up
 * even when they leave early.
 */
#include "tests/support/test_support.h"

#include <atomic>
#include <filesystem>
#include <fstream>

#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/path_rules.h"

namespace zuvo::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  uint8_t random[8];
  platform::RandomBytes(random, sizeof random);
  fs::path base = fs::temp_directory_path() / ("zuvo-test-" + platform::HexLower(random, 8));
  fs::create_directories(base);
  // The canonical form has symbolic links resolved, so paths built from it match those a program
  // reports after resolving them.
  path_ = platform::FromFsPath(fs::canonical(base));
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  fs::remove_all(platform::ToFsPath(path_), ec);
}

std::string TempDir::Child(const std::string& name) const {
  return platform::NativePathRules::Join(path_, name);
}

std::string TempDir::WriteFile(const std::string& name, const std::string& content) const {
  std::string path = Child(name);
  fs::create_directories(platform::ToFsPath(path).parent_path());
  std::ofstream out(platform::ToFsPath(path), std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value)
    : name_(std::move(name)), old_(platform::GetEnv(name_)) {
  platform::SetEnv(name_, value);
}

ScopedEnv::~ScopedEnv() {
  platform::SetEnv(name_, old_.value_or(""));
}

}  // namespace zuvo::testing
