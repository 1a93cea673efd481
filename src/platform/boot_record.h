// Raw access to the first sector of whole disks, where the boot record
// lives. Any file works as a device too, which is how disk images are read.
#ifndef ZUVO_PLATFORM_BOOT_RECORD_H_
#define ZUVO_PLATFORM_BOOT_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::platform {

inline constexpr size_t kBootSectorSize = 512;

// The machine's whole disks as devices, drive 0 first, at most `count`.
// Windows: "\\.\PhysicalDrive0" up to "\\.\PhysicalDrive{count-1}", whether
// or not each exists. Linux: the /dev nodes of the block devices backed by
// hardware (no partitions, loop or RAM disks), in name order.
std::vector<std::string> BootDevices(int count);

// The first bytes of `device`, at most one sector; nothing when it cannot
// be opened or read.
std::optional<std::vector<uint8_t>> ReadFirstSector(const std::string& device);

// Writes `sector` (one sector) at offset 0 of `device`; false on any failure.
bool WriteFirstSector(const std::string& device, const std::vector<uint8_t>& sector);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_BOOT_RECORD_H_
