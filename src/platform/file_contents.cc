/*
 * Gives a file's bytes either from a mapping or from a buffer, depending on its size. Open checks
 * the file through a Reader, then maps it if it exceeds the process-wide limit or else reads it
 * into the thread's buffer. The destructor hands that buffer back, so a FileContents read into
 * memory should be destroyed on the thread that opened it. ReadRegularFile uses the same Reader
 * but streams chunks.
 */
#include "platform/file_contents.h"

#include <atomic>
#include <vector>

#include "platform/file_contents_reader.h"

namespace zuvo::platform {
namespace {

std::atomic<uint64_t> g_read_limit{FileContents::kDefaultReadLimit};

}  // namespace

void FileContents::SetReadLimit(uint64_t bytes) {
  g_read_limit.store(bytes, std::memory_order_relaxed);
}

struct FileContents::Buffer {
  std::unique_ptr<uint8_t[]> data;
  size_t capacity = 0;
  bool in_use = false;

  // Growing discards the old bytes and leaves the new ones uninitialized, which suits a caller
  // that overwrites them.
  uint8_t* Reserve(size_t size) {
    if (capacity < size) {
      data = std::make_unique_for_overwrite<uint8_t[]>(size);
      capacity = size;
    }
    return data.get();
  }
};

std::unique_ptr<FileContents> FileContents::Open(std::string_view path, uint64_t max_size,
                                                 std::string* error, Failure* failure) {
  std::string name(path);
  Failure unused;
  if (!failure) failure = &unused;
  *failure = Failure::kUnreadable;
  // `failure` already says kUnreadable, so the early returns below need not set it.
  Reader reader;
  if (!reader.Open(name, error)) return nullptr;
  std::optional<uint64_t> size = reader.RegularFileSize(error);
  if (!size) return nullptr;
  if (*size == 0 || *size > max_size) {
    if (error) *error = "size out of range: " + name;
    *failure = Failure::kSizeOutOfRange;
    return nullptr;
  }
  std::unique_ptr<FileContents> contents(new FileContents());
  if (*size > g_read_limit.load(std::memory_order_relaxed)) {
    contents->mapped_ = MappedFile::Open(path, max_size, error);
    if (!contents->mapped_) return nullptr;
    *failure = Failure::kNone;
    contents->data_ = contents->mapped_->data();
    contents->size_ = contents->mapped_->size();
    return contents;
  }

  // One buffer per thread, reused from file to file; a second file open at
  // the same time (rare) gets one of its own.
  thread_local Buffer thread_buffer;
  if (thread_buffer.in_use) {
    contents->buffer_ = new Buffer();
    contents->owns_buffer_ = true;
  } else {
    contents->buffer_ = &thread_buffer;
    // Marks the buffer as taken until the destructor runs, also when a read below fails and
    // `contents` is dropped.
    thread_buffer.in_use = true;
  }
  uint8_t* out = contents->buffer_->Reserve(static_cast<size_t>(*size));
  size_t done = 0;
  // A read may return less than asked for. Bytes appended after the size was taken are not read,
  // as the buffer has no room for them.
  while (done < *size) {
    std::optional<size_t> n = reader.Read(out + done, static_cast<size_t>(*size) - done, error);
    if (!n) return nullptr;
    if (*n == 0) break;  // shrank meanwhile: what is there now
    done += *n;
  }
  if (done == 0) {
    if (error) *error = "size out of range: " + name;
    *failure = Failure::kSizeOutOfRange;
    return nullptr;
  }
  *failure = Failure::kNone;
  contents->data_ = out;
  contents->size_ = done;
  return contents;
}

FileContents::~FileContents() {
  if (!buffer_) return;
  if (owns_buffer_) {
    delete buffer_;
    return;
  }
  // A 5 MiB file read under the default limit leaves a buffer above 1 MiB, which is freed here; a
  // smaller one stays for the next file.
  if (buffer_->capacity > kKeepLimit) {
    buffer_->data.reset();
    buffer_->capacity = 0;
  }
  buffer_->in_use = false;
}

void FileContents::Release(size_t offset, size_t length) const {
  if (mapped_) mapped_->Release(offset, length);
}

bool ReadRegularFile(std::string_view path, size_t chunk_size,
                     const std::function<void(const uint8_t* data, size_t size)>& sink,
                     std::string* error) {
  FileContents::Reader reader;
  if (!reader.Open(std::string(path), error)) return false;
  // Only the check for a regular file matters here, so an empty file succeeds without a call to
  // `sink`.
  if (!reader.RegularFileSize(error)) return false;
  std::vector<uint8_t> buffer(chunk_size ? chunk_size : 65536);
  for (;;) {
    std::optional<size_t> n = reader.Read(buffer.data(), buffer.size(), error);
    if (!n) return false;
    if (*n == 0) return true;
    // The next read overwrites the buffer, so `sink` must copy what it wants to keep.
    sink(buffer.data(), *n);
  }
}

}  // namespace zuvo::platform
