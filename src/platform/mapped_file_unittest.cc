/*
 * Checks MappedFile against real files in temporary directories: contents, release, truncation
 * while mapped, and refused input. The last test checks that TrustVerifier accepts none of several
 * unsigned, missing or malformed files.
 */
#include "platform/mapped_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/authenticode.h"
#include "platform/filesystem.h"
#include "tests/support/test_support.h"

namespace zuvo::platform {
namespace {

TEST(MappedFile, MapsTheWholeFileReadOnly) {
  zuvo::testing::TempDir dir;
  std::string content;
  for (int i = 0; i < 300000; ++i) content.push_back(static_cast<char>(i * 31));
  std::string path = dir.WriteFile("data.bin", content);
  auto mapping = MappedFile::Open(path, 1 << 20);
  ASSERT_TRUE(mapping);
  ASSERT_EQ(mapping->size(), content.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping->data()), mapping->size()), content);
  // Released pages read back the same.
  mapping->Release(0, mapping->size());
  // Starts and ends inside a page: with 4096-byte pages the Linux version rounds this inward to
  // the bytes from 4096 up to 69632.
  mapping->Release(5, 70000);
  // The length runs past the end and is cut to the 3 bytes that are left.
  mapping->Release(mapping->size() - 3, 100);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping->data()), mapping->size()), content);
}

// Another program may cut a file short while it is mapped. Where the system
// allows that, the part past the new end reads as zeros; the process goes on.
TEST(MappedFile, AFileCutShortWhileMappedReadsAsZerosPastItsEnd) {
  zuvo::testing::TempDir dir;
  const size_t size = 3 << 20;
  std::string path = dir.WriteFile("shrinks.bin", std::string(size, 'z'));
  auto mapping = MappedFile::Open(path, size);
  ASSERT_TRUE(mapping);
  std::error_code cut_error;
  std::filesystem::resize_file(ToFsPath(path), 4096, cut_error);  // Windows refuses while mapped
  uint64_t sum = 0;
  for (size_t i = 0; i < mapping->size(); i += 1024) sum += mapping->data()[i];
  EXPECT_EQ(mapping->data()[100], 'z');
  EXPECT_EQ(mapping->data()[size - 1], cut_error ? 'z' : 0);
  // The loop reads one byte in every 1024. After the cut, offsets 0, 1024, 2048 and 3072 still
  // hold 'z', hence 4; uncut, 3 MiB gives 3072 reads.
  EXPECT_EQ(sum, cut_error ? uint64_t{'z'} * (size / 1024) : uint64_t{'z'} * 4);
}

TEST(MappedFile, RefusesWhatCannotBeMapped) {
  zuvo::testing::TempDir dir;
  std::string error;
  EXPECT_FALSE(MappedFile::Open(dir.Child("missing"), 100, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(MappedFile::Open(dir.WriteFile("empty", ""), 100));
  EXPECT_FALSE(MappedFile::Open(dir.WriteFile("big", std::string(101, 'x')), 100));
  // The limit is inclusive: 100 bytes fit in 100, while the 101 above do not.
  EXPECT_TRUE(MappedFile::Open(dir.WriteFile("fits", std::string(100, 'x')), 100));
  EXPECT_FALSE(MappedFile::Open(dir.path(), 100));
}

TEST(TrustVerifier, UnsignedMissingAndNonImageFilesAreNotTrusted) {
  zuvo::testing::TempDir dir;
  TrustVerifier verifier;
  EXPECT_FALSE(verifier.Verify(dir.WriteFile("a.txt", "not an image")));  // not yet bound
  verifier.InitWinDll({"wintrust", "no_such_library_zz"});
  EXPECT_FALSE(verifier.Verify(dir.WriteFile("b.txt", "not an image")));
  EXPECT_FALSE(verifier.Verify(dir.Child("missing.exe")));
  EXPECT_FALSE(verifier.Verify(""));
  // Two bytes of MZ and 0x3A zeros reach offset 0x3C, where the PE header's offset is stored; it
  // says 0x40, which is where PE follows. The explicit length 4 keeps the embedded zeros in the
  // string.
  std::string fake_image = "MZ" + std::string(0x3A, '\0') + std::string("\x40\0\0\0", 4) + "PE";
  EXPECT_FALSE(verifier.Verify(dir.WriteFile("c.exe", fake_image)));
#ifdef _WIN32
  EXPECT_TRUE(verifier.bound());  // WinTrust is there, and still says no
#else
  EXPECT_FALSE(verifier.bound());
#endif
}

}  // namespace
}  // namespace zuvo::platform
