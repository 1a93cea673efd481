// A small folder tree holding every kind of thing a folder walk must not
// follow, for the tests of the walker and of the scans built on it.
#ifndef ZUVO_TESTS_SUPPORT_LINK_TREE_H_
#define ZUVO_TESTS_SUPPORT_LINK_TREE_H_

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/command.h"
#include "platform/filesystem.h"
#include "tests/support/native_path.h"
#include "tests/support/test_support.h"

namespace zuvo::testing {

class LinkTree {
 public:
  // Builds "tree" (the folder to walk) and "outside" in `dir`. Whatever this
  // system or user cannot make (links without the right, mounts without
  // root) is left out and named in missing().
  explicit LinkTree(const TempDir& dir) : root_(dir.Child("tree")) {
    namespace fs = std::filesystem;
    for (const char* name : {"tree/a.txt", "tree/sub/b.exe", "tree/sub/deep/c.dll"}) {
      expected_.push_back(dir.WriteFile(Native(name), name));
    }
    std::string outside = dir.Child("outside");
    dir.WriteFile(Native("outside/o.exe"), "o");
    std::error_code ec;
    fs::create_directories(platform::ToFsPath(dir.Child(Native("tree/mnt"))), ec);
    fs::create_directories(platform::ToFsPath(dir.Child(Native("tree/bind"))), ec);

    struct Link {
      const char* what;
      const char* at;
      std::string to;
      bool folder;
    };
    const Link links[] = {
        {"a link loop", "tree/sub/loop", root_, true},
        {"a link to a folder elsewhere", "tree/elsewhere", outside, true},
        {"a link to a file", "tree/alias.exe", dir.Child(Native("tree/sub/b.exe")), false},
        {"a link to nothing", "tree/dangling.exe", dir.Child(Native("tree/nothing.exe")), false},
    };
    for (const Link& link : links) {
      fs::path at = platform::ToFsPath(dir.Child(Native(link.at)));
      if (link.folder) {
        fs::create_directory_symlink(platform::ToFsPath(link.to), at, ec);
      } else {
        fs::create_symlink(platform::ToFsPath(link.to), at, ec);
      }
      if (ec) missing_.push_back(link.what);
    }
#if defined(_WIN32)
    missing_.push_back("mounts");
#else
    // Another file system, and a bind mount of the same one (same device
    // number: only the mount mark tells it apart).
    const std::vector<std::string> mounts[] = {
        {"mount", "-t", "tmpfs", "zuvo-test", dir.Child("tree/mnt")},
        {"mount", "--bind", outside, dir.Child("tree/bind")},
    };
    for (const auto& argv : mounts) {
      if (platform::RunCommand(argv).exit_code == 0) {
        mounted_.push_back(argv.back());
      } else {
        missing_.push_back(argv[1] + " " + argv[2]);
      }
    }
    // Only on the mounted file system: in a plain folder it would be found.
    if (!mounted_.empty() && mounted_[0] == dir.Child("tree/mnt")) {
      dir.WriteFile("tree/mnt/m.exe", "m");
    }
#endif
  }

  ~LinkTree() {
    for (const std::string& at : mounted_) platform::RunCommand({"umount", "-l", at});
  }
  LinkTree(const LinkTree&) = delete;
  LinkTree& operator=(const LinkTree&) = delete;

  const std::string& root() const {
    return root_;
  }
  // The files a walk of root() gives: the three real ones, in walk order,
  // and nothing of the links and mounts.
  const std::vector<std::string>& expected() const {
    return expected_;
  }
  const std::vector<std::string>& missing() const {
    return missing_;
  }

 private:
  std::string root_;
  std::vector<std::string> expected_;
  std::vector<std::string> missing_;
  std::vector<std::string> mounted_;
};

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_LINK_TREE_H_
