// A tmpfs the test mounts on a fresh temporary folder (Linux, root only):
// the one place protection tests may put fanotify marks. Unmounted (lazily,
// so an open file cannot keep it) and removed whatever the test's outcome.
#ifndef ZUVO_TESTS_SUPPORT_SCRATCH_MOUNT_H_
#define ZUVO_TESTS_SUPPORT_SCRATCH_MOUNT_H_

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zuvo::testing {

class ScratchMount {
 public:
  explicit ScratchMount(int size_mb = 64) {
    char folder[] = "/tmp/zuvo-mount-XXXXXX";
    if (geteuid() != 0 || !mkdtemp(folder)) return;
    std::string options = "mode=0755,size=" + std::to_string(size_mb) + "m";
    if (mount("zuvo-test", folder, "tmpfs", 0, options.c_str()) != 0) {
      rmdir(folder);
      return;
    }
    // Nothing mounted below it travels to or from other mounts.
    mount(nullptr, folder, nullptr, MS_PRIVATE, nullptr);
    path_ = folder;
  }
  ~ScratchMount() {
    if (path_.empty()) return;
    umount2(path_.c_str(), MNT_DETACH);
    rmdir(path_.c_str());
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  // Empty when it could not be mounted (not root).
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_SCRATCH_MOUNT_H_
