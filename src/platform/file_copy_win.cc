/*
 * Copies a file with a single CopyFileW call and a folder by recursion. CopyAny reads the source's
 * attributes to choose between the two; for a folder it creates the target, lists the names, calls
 * itself for each one and sets the folder's times at the end. A failure sets its message where it
 * happens, and the false result then ends the loop at each level above.
 */
#include <windows.h>

#include <vector>

#include "platform/file_copy.h"
#include "platform/path_rules.h"
#include "platform/windows_support_win.h"

namespace zuvo::platform {
namespace {

using Rules = WindowsPathRules;

bool Fail(std::string* error, const std::string& what) {
  if (error) *error = what + ": " + LastErrorText();
  return false;
}

bool CopyTimes(const std::wstring& source, const std::wstring& target) {
  // CreateFileW opens a folder only with this flag.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  ScopedHandle in(CreateFileW(source.c_str(), FILE_READ_ATTRIBUTES, kShare, nullptr, OPEN_EXISTING,
                              flags, nullptr));
  if (!in) return false;
  ScopedHandle out(CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES, kShare, nullptr,
                               OPEN_EXISTING, flags, nullptr));
  if (!out) return false;
  FILETIME created, accessed, written;
  return GetFileTime(in.get(), &created, &accessed, &written) &&
         SetFileTime(out.get(), &created, &accessed, &written);
}

bool CopyAny(const std::string& source, const std::string& target, bool top, std::string* error) {
  std::wstring from = Widen(source);
  std::wstring to = Widen(target);
  DWORD attributes = GetFileAttributesW(from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(error, "cannot read " + source);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // Content, attributes and times; fails when the target exists.
    return CopyFileW(from.c_str(), to.c_str(), TRUE) || Fail(error, "cannot copy " + source);
  }
  // Junctions and folder links inside a tree are not followed.
  if (!top && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  // The source serves as template, so the new folder takes over its attributes. An existing target
  // makes the call fail, which keeps folders from being merged.
  if (!CreateDirectoryExW(from.c_str(), to.c_str(), nullptr))
    return Fail(error, "cannot create " + target);
  // Names are gathered first so that the search handle is closed before the recursion: a deep tree
  // then holds no open search per level.
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  {
    ScopedFindHandle find(FindFirstFileW((from + L"\\*").c_str(), &found));
    if (!find) return Fail(error, "cannot list " + source);
    // FindFirstFileW has already filled in the first entry, so the body runs before FindNextFileW.
    do {
      std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(Narrow(name));
    } while (FindNextFileW(find.get(), &found));
  }
  for (const std::string& name : names) {
    if (!CopyAny(Rules::Join(source, name), Rules::Join(target, name), false, error)) return false;
  }
  // Times last: copying the contents changed them.
  if (!CopyTimes(from, to)) return Fail(error, "cannot set the times of " + target);
  return true;
}

}  // namespace

bool CopyFileOrTree(std::string_view source, std::string_view target, std::string* error) {
  return CopyAny(std::string(source), std::string(target), true, error);
}

}  // namespace zuvo::platform
