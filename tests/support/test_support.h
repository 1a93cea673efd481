// Helpers shared by the unit tests.
#ifndef ZUVO_TESTS_SUPPORT_TEST_SUPPORT_H_
#define ZUVO_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <optional>
#include <string>

namespace zuvo::testing {

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Joins `name` to the folder with the native separator.
  std::string Child(const std::string& name) const;
  // Writes a file below the folder (parents created) and gives its path.
  std::string WriteFile(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// Sets an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_TEST_SUPPORT_H_
