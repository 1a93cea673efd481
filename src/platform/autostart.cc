#include "platform/autostart.h"

#include <future>
#include <utility>

#include "platform/autostart_source.h"

namespace zuvo::platform {

Autostart::Autostart(StartupFlavor flavor, AutostartSetup setup) {
  if (flavor == StartupFlavor::kWindows) {
    sources_.push_back(autostart::MakeRunKeySource(setup.registry));
    sources_.push_back(autostart::MakeServiceSource(setup.registry, setup.run));
    sources_.push_back(autostart::MakeTaskSource(setup.run));
    return;
  }
  autostart::Folders folders = autostart::Folders::From(setup);
  sources_.push_back(autostart::MakeDesktopEntrySource(folders));
  sources_.push_back(autostart::MakeUnitSource(folders, setup.run, setup.use_systemctl));
  sources_.push_back(
      autostart::MakeCrontabSource(std::move(folders), setup.run, std::move(setup.work_folder)));
}

Autostart::~Autostart() = default;

AutostartListing Autostart::List() {
  // Each source on a thread of its own: the commands behind them (schtasks
  // above all) take a while.
  std::vector<std::future<AutostartListing>> parts;
  for (const std::unique_ptr<Source>& source : sources_) {
    parts.push_back(std::async(std::launch::async, [&source] { return source->List(); }));
  }
  AutostartListing all;
  for (std::future<AutostartListing>& part : parts) {
    AutostartListing listed = part.get();
    for (AutostartItem& item : listed.items) all.items.push_back(std::move(item));
    for (std::string& problem : listed.problems) all.problems.push_back(std::move(problem));
  }
  return all;
}

AutostartStatus Autostart::Enable(const std::string& id) {
  return Change(id, AutostartChange::kEnable);
}

AutostartStatus Autostart::Disable(const std::string& id) {
  return Change(id, AutostartChange::kDisable);
}

AutostartStatus Autostart::Remove(const std::string& id) {
  return Change(id, AutostartChange::kRemove);
}

AutostartStatus Autostart::Change(const std::string& id, AutostartChange change) {
  if (id.find('|') == std::string::npos) return AutostartStatus::Failed("malformed id: " + id);
  for (const std::unique_ptr<Source>& source : sources_) {
    if (source->Claims(id)) return source->Change(id, change);
  }
  return AutostartStatus::Failed("unknown start-up entry: " + id);
}

}  // namespace zuvo::platform
