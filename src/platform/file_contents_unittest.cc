#include "platform/file_contents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/filesystem.h"
#include "tests/support/test_support.h"

namespace zuvo::platform {
namespace {

std::string Text(const FileContents& contents) {
  return {reinterpret_cast<const char*>(contents.bytes().data()), contents.size()};
}

std::string Pattern(size_t size) {
  std::string content;
  content.reserve(size);
  for (size_t i = 0; i < size; ++i) content.push_back(static_cast<char>(i * 31 + i / 4096));
  return content;
}

// Both sides of the read limit give the whole file, byte for byte.
TEST(FileContents, SmallFilesAreReadAndLargeOnesMapped) {
  zuvo::testing::TempDir dir;
  for (size_t size : {size_t{1}, size_t{300000}, size_t{FileContents::kDefaultReadLimit},
                      size_t{FileContents::kDefaultReadLimit + 4097}}) {
    std::string content = Pattern(size);
    auto contents = FileContents::Open(dir.WriteFile("f.bin", content), UINT64_MAX);
    ASSERT_TRUE(contents) << size;
    EXPECT_EQ(Text(*contents), content) << size;
    contents->Release(0, contents->size());
    EXPECT_EQ(Text(*contents), content) << size;
  }
}

// The thread's buffer is reused from file to file but never shared by two
// files open at once.
TEST(FileContents, FilesOpenTogetherKeepTheirOwnBytes) {
  zuvo::testing::TempDir dir;
  std::string a = dir.WriteFile("a", std::string(5000, 'a'));
  std::string b = dir.WriteFile("b", std::string(7000, 'b'));
  auto first = FileContents::Open(a, 1 << 20);
  auto second = FileContents::Open(b, 1 << 20);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(Text(*first), std::string(5000, 'a'));
  EXPECT_EQ(Text(*second), std::string(7000, 'b'));
  first.reset();
  auto third = FileContents::Open(a, 1 << 20);
  ASSERT_TRUE(third);
  EXPECT_EQ(Text(*third), std::string(5000, 'a'));
  EXPECT_EQ(Text(*second), std::string(7000, 'b'));
}

// Files up to the process's read limit are copied and keep their bytes
// whatever then happens to the file; larger ones are mapped, and where the
// system lets a mapped file be cut short, its end then reads as zeros.
TEST(FileContents, TheReadLimitDecidesWhichFilesAreCopied) {
  zuvo::testing::TempDir dir;
  const uint64_t size = FileContents::kDefaultReadLimit + 4096;
  for (bool raised : {false, true}) {
    FileContents::SetReadLimit(raised ? 2 * FileContents::kDefaultReadLimit
                                      : FileContents::kDefaultReadLimit);
    std::string path = dir.WriteFile("f.bin", std::string(size, 'z'));
    auto contents = FileContents::Open(path, UINT64_MAX);
    ASSERT_TRUE(contents);
    std::error_code cut_error;
    std::filesystem::resize_file(ToFsPath(path), 4096, cut_error);  // Windows refuses while mapped
    EXPECT_EQ(contents->bytes()[size - 1], raised || cut_error ? 'z' : 0) << raised;
  }
  FileContents::SetReadLimit(FileContents::kDefaultReadLimit);
}

TEST(FileContents, RefusesWhatCannotBeRead) {
  zuvo::testing::TempDir dir;
  std::string error;
  EXPECT_FALSE(FileContents::Open(dir.Child("missing"), 100, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(FileContents::Open(dir.WriteFile("empty", ""), 100));
  EXPECT_FALSE(FileContents::Open(dir.WriteFile("big", std::string(101, 'x')), 100));
  EXPECT_TRUE(FileContents::Open(dir.WriteFile("fits", std::string(100, 'x')), 100));
  EXPECT_FALSE(FileContents::Open(dir.path(), 100));
}

// A scan tells a file it could not read from one it read and found empty or
// too large: only the first is an error.
TEST(FileContents, SaysWhyItGaveNothing) {
  zuvo::testing::TempDir dir;
  struct Case {
    std::string path;
    FileContents::Failure failure;
  } cases[] = {
      {dir.Child("missing"), FileContents::Failure::kUnreadable},
      {dir.path(), FileContents::Failure::kUnreadable},  // a folder
      {dir.WriteFile("empty", ""), FileContents::Failure::kSizeOutOfRange},
      {dir.WriteFile("big", std::string(101, 'x')), FileContents::Failure::kSizeOutOfRange},
      {dir.WriteFile("fits", std::string(100, 'x')), FileContents::Failure::kNone},
  };
  for (const Case& c : cases) {
    FileContents::Failure failure = FileContents::Failure::kNone;
    std::string error;
    auto contents = FileContents::Open(c.path, 100, &error, &failure);
    EXPECT_EQ(failure, c.failure) << c.path;
    EXPECT_EQ(contents != nullptr, c.failure == FileContents::Failure::kNone) << c.path;
    EXPECT_EQ(error.empty(), c.failure == FileContents::Failure::kNone) << c.path << ": " << error;
  }
}

#ifndef _WIN32
// Opening a FIFO for reading waits for a writer; the reader must not.
TEST(FileContents, RefusesAFifoWithoutWaitingForAWriter) {
  zuvo::testing::TempDir dir;
  std::string fifo = dir.Child("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  FileContents::Failure failure = FileContents::Failure::kNone;
  std::string error;
  EXPECT_FALSE(FileContents::Open(fifo, UINT64_MAX, &error, &failure));
  EXPECT_EQ(failure, FileContents::Failure::kUnreadable);
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}
#endif

}  // namespace
}  // namespace zuvo::platform
