// The sources behind Autostart, one per kind of start, and what they share.
// Private to the autostart files.
#ifndef ZUVO_PLATFORM_AUTOSTART_SOURCE_H_
#define ZUVO_PLATFORM_AUTOSTART_SOURCE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/autostart.h"
#include "platform/directory.h"

namespace zuvo::platform {

// Threading: as Autostart's; a source guards its own state.
class Autostart::Source {
 public:
  virtual ~Source() = default;
  virtual AutostartListing List() = 0;
  // Whether `id` has this source's form, which makes it the source's to
  // judge (listed or not).
  virtual bool Claims(std::string_view id) const = 0;
  virtual AutostartStatus Change(const std::string& id, AutostartChange change) = 0;
};

namespace autostart {

// Where the Linux sources look: the user's folders, reached from `base`
// (the home) without following a link, and the system's below `root`.
struct Folders {
  std::string base;
  std::string config;
  std::string root;

  static Folders From(const AutostartSetup& setup);
  std::string UserAutostart() const;
  std::string SystemAutostart() const;
  // Where units are configured (links and local unit files), then the
  // vendor's folders, for the user or the system.
  std::vector<std::string> UnitFolders(bool user) const;
};

std::unique_ptr<Autostart::Source> MakeRunKeySource(Registry& registry);
std::unique_ptr<Autostart::Source> MakeServiceSource(Registry& registry, CommandRunner run);
std::unique_ptr<Autostart::Source> MakeTaskSource(CommandRunner run);
std::unique_ptr<Autostart::Source> MakeDesktopEntrySource(Folders folders);
std::unique_ptr<Autostart::Source> MakeUnitSource(Folders folders, CommandRunner run,
                                                  bool use_systemctl);
std::unique_ptr<Autostart::Source> MakeCrontabSource(Folders folders, CommandRunner run,
                                                     std::string work_folder);

// Runs a command that changes an entry: done only when it ran and said 0;
// else the reason, in the command's own words where it gave any.
AutostartStatus RunToSuccess(const CommandRunner& run, const std::vector<std::string>& argv);
// The reason a command that lists entries gave nothing: empty when it ran
// and said 0.
std::string CommandProblem(const std::vector<std::string>& argv, const CommandResult& result);

// The folder `folder`, which lies below `base`, reached from `base` one
// name at a time without following a link (and, with `make`, made where
// missing). The user may change everything below their home while root
// works there. `outcome`, when given, tells a folder that is not there
// from one that could not be opened.
std::unique_ptr<FolderHandle> OpenBelow(const std::string& base, const std::string& folder,
                                        bool make, std::string* error,
                                        FolderHandle::Outcome* outcome = nullptr);

// Absolute, normalised and case-folded as the system compares paths.
std::string ComparablePath(std::string_view path);
std::string Trim(std::string_view text);
std::vector<std::string> Lines(const std::string& text);
// Rows of comma-separated text with quoted fields ("" for a quote inside).
std::vector<std::vector<std::string>> ParseCsv(std::string_view text);

}  // namespace autostart
}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_AUTOSTART_SOURCE_H_
