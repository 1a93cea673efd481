// Read-only memory mapping of a whole file.
#ifndef ZUVO_PLATFORM_MAPPED_FILE_H_
#define ZUVO_PLATFORM_MAPPED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zuvo::platform {

class MappedFile {
 public:
  // Maps all of the file read-only. Null when the file cannot be opened or
  // mapped, when it is empty, or when it is larger than `max_size` bytes.
  static std::unique_ptr<MappedFile> Open(std::string_view path, uint64_t max_size,
                                          std::string* error = nullptr);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  std::span<const uint8_t> bytes() const { return {data_, size_}; }

  // Drops the pages of [offset, offset + length) from the process's resident
  // set. The bytes stay readable (they come back from the page cache), so a
  // long sequential pass can keep its resident memory small.
  void Release(size_t offset, size_t length) const;

 private:
  struct Handles;
  MappedFile(const uint8_t* data, size_t size, std::unique_ptr<Handles> handles);

  const uint8_t* data_;
  size_t size_;
  std::unique_ptr<Handles> handles_;
};

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_MAPPED_FILE_H_
