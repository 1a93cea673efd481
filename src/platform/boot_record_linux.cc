#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/boot_record.h"
#include "platform/scoped_fd_linux.h"

namespace zuvo::platform {

std::vector<std::string> BootDevices(int count) {
  std::vector<std::string> names;
  ScopedDir dir(::opendir("/sys/block"));
  if (!dir) return {};
  while (dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    // Only devices with hardware behind them; loop, RAM and mapper devices
    // have no "device" link.
    struct stat st;
    if (::stat(("/sys/block/" + name + "/device").c_str(), &st) != 0) continue;
    // Optical drives hold no boot record of the machine.
    if (name.rfind("sr", 0) == 0) continue;
    names.push_back(name);
  }
  dir.reset();
  std::sort(names.begin(), names.end());
  std::vector<std::string> devices;
  for (const std::string& name : names) {
    if (static_cast<int>(devices.size()) >= count) break;
    devices.push_back("/dev/" + name);
  }
  return devices;
}

std::optional<std::vector<uint8_t>> ReadFirstSector(const std::string& device) {
  ScopedFd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::vector<uint8_t> sector(kBootSectorSize);
  size_t got = 0;
  while (got < sector.size()) {
    ssize_t n =
        ::pread(fd.get(), sector.data() + got, sector.size() - got, static_cast<off_t>(got));
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  sector.resize(got);
  return sector;
}

bool WriteFirstSector(const std::string& device, const std::vector<uint8_t>& sector) {
  if (sector.size() != kBootSectorSize) return false;
  ScopedFd fd(::open(device.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd) return false;
  size_t done = 0;
  while (done < sector.size()) {
    ssize_t n =
        ::pwrite(fd.get(), sector.data() + done, sector.size() - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == sector.size() && ::fsync(fd.get()) == 0;
  return fd.Close() && ok;
}

}  // namespace zuvo::platform
