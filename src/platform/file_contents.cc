#include "platform/file_contents.h"

namespace zuvo::platform {

struct FileContents::Buffer {
  std::unique_ptr<uint8_t[]> data;
  size_t capacity = 0;
  bool in_use = false;

  uint8_t* Reserve(size_t size) {
    if (capacity < size) {
      data = std::make_unique_for_overwrite<uint8_t[]>(size);
      capacity = size;
    }
    return data.get();
  }
};

std::unique_ptr<FileContents> FileContents::Open(std::string_view path, uint64_t max_size,
                                                 std::string* error) {
  // One buffer per thread, reused from file to file; a nested open (rare)
  // gets one of its own.
  thread_local Buffer thread_buffer;
  std::unique_ptr<FileContents> contents(new FileContents());
  auto into = [&](size_t size) -> uint8_t* {
    if (thread_buffer.in_use) {
      contents->buffer_ = new Buffer();
      contents->owns_buffer_ = true;
    } else {
      contents->buffer_ = &thread_buffer;
      thread_buffer.in_use = true;
    }
    return contents->buffer_->Reserve(size);
  };
  size_t size = 0;
  switch (ReadSmall(path, max_size, into, &size, error)) {
    case ReadResult::kRead:
      contents->data_ = contents->buffer_->data.get();
      contents->size_ = size;
      return contents;
    case ReadResult::kMapInstead:
      contents->mapped_ = MappedFile::Open(path, max_size, error);
      if (!contents->mapped_) return nullptr;
      contents->data_ = contents->mapped_->data();
      contents->size_ = contents->mapped_->size();
      return contents;
    case ReadResult::kFailed:
      break;
  }
  return nullptr;
}

FileContents::~FileContents() {
  if (!buffer_) return;
  if (owns_buffer_) {
    delete buffer_;
    return;
  }
  // A thread that once read a large file keeps no more than the limit.
  if (buffer_->capacity > kReadLimit) {
    buffer_->data.reset();
    buffer_->capacity = 0;
  }
  buffer_->in_use = false;
}

void FileContents::Release(size_t offset, size_t length) const {
  if (mapped_) mapped_->Release(offset, length);
}

}  // namespace zuvo::platform
