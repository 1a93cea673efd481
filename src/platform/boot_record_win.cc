#include <windows.h>

#include "platform/boot_record.h"
#include "platform/windows_support_win.h"

namespace zuvo::platform {

std::vector<std::string> BootDevices(int count) {
  std::vector<std::string> devices;
  for (int drive = 0; drive < count; ++drive) {
    devices.push_back("\\\\.\\PhysicalDrive" + std::to_string(drive));
  }
  return devices;
}

namespace {

ScopedHandle OpenDevice(const std::string& device, DWORD access) {
  return ScopedHandle(CreateFileW(Widen(device).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadFirstSector(const std::string& device) {
  ScopedHandle file = OpenDevice(device, GENERIC_READ);
  if (!file) return std::nullopt;
  // Raw disks read whole sectors only: one read of exactly one sector.
  std::vector<uint8_t> sector(kBootSectorSize);
  DWORD got = 0;
  if (!ReadFile(file.get(), sector.data(), static_cast<DWORD>(sector.size()), &got, nullptr)) {
    return std::nullopt;
  }
  sector.resize(got);
  return sector;
}

bool WriteFirstSector(const std::string& device, const std::vector<uint8_t>& sector) {
  if (sector.size() != kBootSectorSize) return false;
  ScopedHandle file = OpenDevice(device, GENERIC_READ | GENERIC_WRITE);
  if (!file) return false;
  DWORD written = 0;
  return SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
         WriteFile(file.get(), sector.data(), static_cast<DWORD>(sector.size()), &written,
                   nullptr) &&
         written == sector.size() && FlushFileBuffers(file.get());
}

}  // namespace zuvo::platform
