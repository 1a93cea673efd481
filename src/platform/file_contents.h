// The bytes of a whole file, read-only, for one analysis pass.
#ifndef ZUVO_PLATFORM_FILE_CONTENTS_H_
#define ZUVO_PLATFORM_FILE_CONTENTS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/mapped_file.h"

namespace zuvo::platform {

// Small files are read into a buffer the thread keeps between files: one
// copy out of the page cache costs less than mapping them (a page fault per
// few pages, and an unmap that flushes every core's TLB). Large files are
// mapped, so memory stays flat whatever their size.
class FileContents {
 public:
  // Files up to this size are read into memory, unless the process set
  // another limit.
  static constexpr uint64_t kDefaultReadLimit = 8u << 20;
  // A thread keeps its buffer between files up to this size (most files are
  // far smaller); a larger one goes after use, so that the many threads of
  // the protections hold little once each has read one large file.
  static constexpr uint64_t kKeepLimit = 1u << 20;

  // For the whole process, from now on. A process that reads one file at a
  // time can afford a larger buffer, and copying even tens of megabytes is
  // quicker than the page faults of a mapping (several times so under some
  // hypervisors).
  static void SetReadLimit(uint64_t bytes);

  // Why Open gave nothing: the bytes could not be had, or the file was
  // read fine but is empty or larger than asked for (nothing wrong with it).
  enum class Failure { kNone, kUnreadable, kSizeOutOfRange };

  // The file's bytes as they are now. Null when it cannot be opened or read,
  // is not a regular file, is empty, or is larger than `max_size` bytes;
  // `failure` then tells which.
  static std::unique_ptr<FileContents> Open(std::string_view path, uint64_t max_size,
                                            std::string* error = nullptr,
                                            Failure* failure = nullptr);
  ~FileContents();
  FileContents(const FileContents&) = delete;
  FileContents& operator=(const FileContents&) = delete;

  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  size_t size() const { return size_; }

  // Lets go of the memory behind a finished range of a mapped file (see
  // MappedFile::Release); nothing to do for a file read into memory.
  void Release(size_t offset, size_t length) const;

 private:
  struct Buffer;
  class Reader;
  friend bool ReadRegularFile(std::string_view, size_t,
                              const std::function<void(const uint8_t*, size_t)>&, std::string*);
  FileContents() = default;

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  std::unique_ptr<MappedFile> mapped_;
  Buffer* buffer_ = nullptr;  // the thread's buffer, or one of our own
  bool owns_buffer_ = false;
};

// Hands a regular file's bytes to `sink` in chunks of at most `chunk_size`,
// in order. The file is opened without waiting and checked before any read:
// a FIFO, socket or device is refused, never read (it could block for ever or
// never end). False, with `error`, when it cannot be opened, is not a
// regular file, or a read fails.
bool ReadRegularFile(std::string_view path, size_t chunk_size,
                     const std::function<void(const uint8_t* data, size_t size)>& sink,
                     std::string* error = nullptr);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_FILE_CONTENTS_H_
