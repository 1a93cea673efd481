/*
 * Applies the autostart and scan menu switches through the platform layer, and opens files,
 * registry keys and web addresses for the user. Each switch change leaves its outcome in a map of
 * errors by configuration key, which LastError reads. A location is first expanded, then tried as
 * a registry path, and only then looked up as a file.
 */
#include "app/shell_integration.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/shell_integration.h"

namespace zuvo {
namespace {

std::string Upper(std::string text) {
  // The cast matters: toupper is undefined for negative values, which a plain char above 127 can
  // have.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string StripQuotes(std::string text, char quote) {
  while (!text.empty() && text.front() == quote) text.erase(0, 1);
  while (!text.empty() && text.back() == quote) text.pop_back();
  return text;
}

}  // namespace

std::optional<std::string> FullRegistryPath(const std::string& path) {
  static const std::pair<const char*, const char*> kRoots[] = {{"HKLM", "HKEY_LOCAL_MACHINE"},
                                                               {"HKCU", "HKEY_CURRENT_USER"},
                                                               {"HKCR", "HKEY_CLASSES_ROOT"},
                                                               {"HKU", "HKEY_USERS"},
                                                               {"HKCC", "HKEY_CURRENT_CONFIG"}};
  std::string upper = Upper(path);
  if (upper.starts_with("HKEY_")) return path;
  for (const auto& [short_name, full] : kRoots) {
    // Only the leading letters are compared. "HKCU\Software" becomes "HKEY_CURRENT_USER\Software":
    // the four-letter root is cut off and the rest kept.
    if (upper.starts_with(short_name)) {
      // Only an upper-case root is replaced; "hklm\..." names the same key
      // but keeps its spelling.
      if (path.starts_with(short_name)) return full + path.substr(std::string(short_name).size());
      return path;
    }
  }
  return std::nullopt;
}

std::string ExpandLocation(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t close = text[i] == '%' ? text.find('%', i + 1) : std::string::npos;
    // A '%' with no partner, or one directly followed by another, is copied as plain text.
    if (close == std::string::npos || close == i + 1) {
      out += text[i++];
      continue;
    }
    std::optional<std::string> value = platform::GetEnv(text.substr(i + 1, close - i - 1));
    if (value) {
      out += *value;
      i = close + 1;
    } else {
      // Unknown references stay as written; the closing '%' may open the next.
      out += text.substr(i, close - i);
      // With NOPE unset, "%NOPE%TEMP%" first yields "%NOPE", then goes on at the second '%' and
      // looks up TEMP.
      i = close;
    }
  }
  // Double quotes go before single ones, so '"x"' keeps its inner double quotes. Quotes that came
  // from a variable's value are stripped too.
  return StripQuotes(StripQuotes(out, '"'), '\'');
}

bool ShellIntegration::Record(const std::string& key, const char* action, bool ok,
                              const std::string& error) {
  {
    std::lock_guard lock(error_mutex_);
    // Success stores an empty text, which clears the error of an earlier failed attempt.
    errors_[key] = ok ? "" : error;
  }
  if (!ok) deps_.log.Warn(action, error);
  return ok;
}

bool ShellIntegration::manage_autostart(bool enable) {
  // Held until the result is recorded, so the stored error belongs to the latest change. LastError
  // takes only the other mutex and need not wait for the platform call.
  std::lock_guard lock(change_mutex_);
  platform::ShellChange change = platform::SetAutostart(deps_.program, enable);
  return Record("autostart_switch", "manage_autostart", change.ok, change.error);
}

bool ShellIntegration::register_context_menu(bool enable) {
  std::lock_guard lock(change_mutex_);
  platform::ShellChange change = platform::SetScanEntry(deps_.program, enable);
  return Record("context_switch", "register_context_menu", change.ok, change.error);
}

void ShellIntegration::ApplySwitches() {
  // The results are not checked here; a failure stays readable through LastError under the
  // switch's key.
  register_context_menu(deps_.config.Bool("context_switch"));
  manage_autostart(deps_.config.Bool("autostart_switch"));
}

std::string ShellIntegration::LastError(const std::string& key) const {
  std::lock_guard lock(error_mutex_);
  auto found = errors_.find(key);
  return found == errors_.end() ? std::string() : found->second;
}

bool ShellIntegration::open_file_location(const std::string& file_path) {
  if (file_path.empty()) return false;
  std::string path = ExpandLocation(file_path);
  // Text made up only of quotes is empty by now.
  if (path.empty()) return false;
  if (std::optional<std::string> key = FullRegistryPath(path)) {
    // Without a registry a key path fails here and is not tried as a file.
    return deps_.registry && platform::ShowRegistryKey(*deps_.registry, *key);
  }
  if (!platform::PathExists(path)) return false;
  // Separators and dots tidied, without resolving against the current folder.
  std::string tidy =
      platform::FromFsPath(platform::ToFsPath(path).lexically_normal().make_preferred());
  return platform::ShowInFileManager(tidy);
}

bool ShellIntegration::open_website() {
  return open_url(deps_.config.Text("api_host"));
}

bool ShellIntegration::open_url(const std::string& url) {
  return platform::OpenInBrowser(url);
}

}  // namespace zuvo
