/*
 * Maps a file through three Win32 objects made in order: the file handle, the mapping object and
 * the view. Open checks the size before it maps, and a failure on the way returns null while the
 * handles made so far close with their struct. The finished object owns the view and both handles
 * until it is destroyed.
 */
#include <windows.h>

#include "platform/mapped_file.h"
#include "platform/windows_support_win.h"

namespace zuvo::platform {

struct MappedFile::Handles {
  ScopedHandle file;
  ScopedHandle mapping;  // declared last: closed first
};

MappedFile::MappedFile(const uint8_t* data, size_t size, std::unique_ptr<Handles> handles)
    : data_(data), size_(size), handles_(std::move(handles)) {}

std::unique_ptr<MappedFile> MappedFile::Open(std::string_view path, uint64_t max_size,
                                             std::string* error) {
  std::string name(path);
  auto fail = [&](const char* what) -> std::unique_ptr<MappedFile> {
    if (error) *error = std::string(what) + " " + name + ": " + LastErrorText();
    return nullptr;
  };
  auto handles = std::make_unique<Handles>();
  // Other programs may go on reading, writing or renaming the file meanwhile.
  handles->file.reset(CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                                  nullptr));
  if (!handles->file) return fail("cannot open");
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handles->file.get(), &size)) return fail("cannot size");
  // An empty file is refused here because CreateFileMappingW cannot map one; a size equal to
  // `max_size` is still accepted.
  if (size.QuadPart <= 0 || static_cast<uint64_t>(size.QuadPart) > max_size) {
    if (error) *error = "size out of range: " + name;
    return nullptr;
  }
  handles->mapping.reset(
      CreateFileMappingW(handles->file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!handles->mapping) return fail("cannot map");
  void* view = MapViewOfFile(handles->mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (!view) return fail("cannot map");
  return std::unique_ptr<MappedFile>(new MappedFile(
      static_cast<const uint8_t*>(view), static_cast<size_t>(size.QuadPart), std::move(handles)));
}

// The view goes first; the handles close after this body, when `handles_` is destroyed.
MappedFile::~MappedFile() {
  UnmapViewOfFile(data_);
}

void MappedFile::Release(size_t offset, size_t length) const {
  if (offset >= size_) return;
  // Subtracting avoids an overflow of offset + length. With size_ 10000, offset 8192 and length
  // 4096, the length becomes 1808.
  if (length > size_ - offset) length = size_ - offset;
  // Unlocking pages that are not locked takes them out of the working set.
  VirtualUnlock(const_cast<uint8_t*>(data_) + offset, length);
}

}  // namespace zuvo::platform
