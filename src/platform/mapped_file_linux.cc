#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/mapped_file.h"

namespace zuvo::platform {

struct MappedFile::Handles {};

MappedFile::MappedFile(const uint8_t* data, size_t size, std::unique_ptr<Handles> handles)
    : data_(data), size_(size), handles_(std::move(handles)) {}

std::unique_ptr<MappedFile> MappedFile::Open(std::string_view path, uint64_t max_size,
                                             std::string* error) {
  std::string name(path);
  auto fail = [&](const char* what) -> std::unique_ptr<MappedFile> {
    if (error) *error = std::string(what) + " " + name + ": " + std::strerror(errno);
    return nullptr;
  };
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open");
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int saved = errno;
    close(fd);
    errno = saved ? saved : EINVAL;
    return fail("not a regular file");
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size == 0 || size > max_size) {
    close(fd);
    if (error) *error = "size out of range: " + name;
    return nullptr;
  }
  void* addr = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  int saved = errno;
  close(fd);  // the mapping keeps its own reference
  if (addr == MAP_FAILED) {
    errno = saved;
    return fail("cannot map");
  }
  // Large files are read front to back; small ones are not worth the call.
  if (size >= (1u << 20)) madvise(addr, static_cast<size_t>(size), MADV_SEQUENTIAL);
  return std::unique_ptr<MappedFile>(new MappedFile(static_cast<const uint8_t*>(addr),
                                                    static_cast<size_t>(size),
                                                    std::make_unique<Handles>()));
}

MappedFile::~MappedFile() {
  munmap(const_cast<uint8_t*>(data_), size_);
}

void MappedFile::Release(size_t offset, size_t length) const {
  if (offset >= size_) return;
  if (length > size_ - offset) length = size_ - offset;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Only whole pages inside the range; the mapping itself is page aligned.
  size_t begin = (offset + page - 1) / page * page;
  size_t end = offset + length == size_ ? size_ : (offset + length) / page * page;
  if (end <= begin) return;
  madvise(const_cast<uint8_t*>(data_) + begin, end - begin, MADV_DONTNEED);
}

}  // namespace zuvo::platform
