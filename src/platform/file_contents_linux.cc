#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_contents.h"

namespace zuvo::platform {

FileContents::ReadResult FileContents::ReadSmall(std::string_view path, uint64_t max_size,
                                                 const std::function<uint8_t*(size_t)>& into,
                                                 size_t* size, std::string* error) {
  std::string name(path);
  auto fail = [&](const std::string& what) {
    if (error) *error = what + " " + name + ": " + std::strerror(errno);
    return ReadResult::kFailed;
  };
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open");
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail("cannot size");
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return fail("not a regular file");
  }
  const uint64_t expected = static_cast<uint64_t>(st.st_size);
  if (expected == 0 || expected > max_size) {
    if (error) *error = "size out of range: " + name;
    return ReadResult::kFailed;
  }
  if (expected > kReadLimit) return ReadResult::kMapInstead;

  uint8_t* out = into(static_cast<size_t>(expected));
  size_t done = 0;
  while (done < expected) {
    ssize_t n = read(fd, out + done, static_cast<size_t>(expected) - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read");
    if (n == 0) break;  // shrank meanwhile: what is there now
    done += static_cast<size_t>(n);
  }
  if (done == 0) {
    if (error) *error = "size out of range: " + name;
    return ReadResult::kFailed;
  }
  *size = done;
  return ReadResult::kRead;
}

}  // namespace zuvo::platform
