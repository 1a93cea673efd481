/*
 * Asks the configured address for the latest release, compares it with the configured version and,
 * for the tray, tells the user the outcome in a dialog. check_update makes one request and reduces
 * whatever comes back to a small JSON record. RunTrayFlow has to look at that record's "error"
 * first, since an error record carries none of the other fields. tray_check_update moves the same
 * flow to a thread that Stop joins. Reading a version out of a PE file stands apart from the
 * check.
 */
#include "app/update_check.h"

#include <cctype>
#include <optional>
#include <vector>

#include "app/main_window.h"
#include "engine/pe/pe_directories.h"
#include "engine/pe/pe_image.h"
#include "platform/http_client.h"
#include "platform/mapped_file.h"

namespace zuvo {
namespace {

// PE files beyond this are not opened for their version.
constexpr uint64_t kMaxVersionFileBytes = 512ull << 20;

// For text that is all blanks the two ends meet and the result is empty, which check_update treats
// as a missing name. The casts are needed because isspace is undefined for the negative values a
// plain char can have.
std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// Anything that is not a digit only separates numbers: "v3.7.0-beta1" gives {3, 7, 0, 1} and
// "latest" gives an empty list.
std::vector<uint64_t> VersionNumbers(const std::string& version) {
  size_t i = 0;
  if (!version.empty() && (version[0] == 'v' || version[0] == 'V')) {
    i = 1;
    while (i < version.size() && std::isspace(static_cast<unsigned char>(version[i]))) ++i;
  }
  std::vector<uint64_t> numbers;
  while (i < version.size()) {
    if (!std::isdigit(static_cast<unsigned char>(version[i]))) {
      ++i;
      continue;
    }
    // The limit in the loop is the largest n for which n * 10 + 9 still fits. A saturated n stays
    // above it, so further digits change nothing.
    uint64_t n = 0;
    for (; i < version.size() && std::isdigit(static_cast<unsigned char>(version[i])); ++i) {
      // Absurdly long runs saturate rather than wrap.
      n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + static_cast<uint64_t>(version[i] - '0');
    }
    numbers.push_back(n);
  }
  return numbers;
}

// A field of the answer as text: strings as they are, numbers written out.
std::string FieldText(const Json& answer, const char* name) {
  auto found = answer.find(name);
  if (found == answer.end()) return "";
  if (found->is_string()) return Trim(found->get<std::string>());
  if (found->is_number()) return found->dump();
  // Null, booleans, arrays and objects count as no text, which sends the caller on to its next
  // choice.
  return "";
}

Json ErrorRecord() {
  return Json{{"error", true}};
}


}  // namespace

bool compare_versions(const std::string& a, const std::string& b) {
  // Vectors compare element by element, so {3, 6, 2} against {3, 6, 10} is settled by 2 < 10. An
  // empty list comes before any other and equals another empty one.
  return VersionNumbers(a) >= VersionNumbers(b);
}

std::string get_file_version(const std::string& file_path) {
  const std::string kNone = "0.0.0.0";
  std::unique_ptr<platform::MappedFile> file =
      platform::MappedFile::Open(file_path, kMaxVersionFileBytes);
  if (!file) return kNone;
  std::optional<engine::pe::Image> image = engine::pe::Image::Parse(file->bytes());
  if (!image) return kNone;
  std::optional<engine::pe::ResourceDirectory> resources = engine::pe::ReadResources(*image);
  if (!resources) return kNone;
  // The first "FileVersion" in file order wins, whichever string table holds it.
  for (const auto& info : engine::pe::ReadVersionInfo(*image, *resources)) {
    for (const auto& table : info.string_tables) {
      for (const auto& entry : table.strings) {
        if (entry.key == "FileVersion") return Trim(entry.value);
      }
    }
  }
  return kNone;
}

std::string ReleasesPage(const std::string& update_url) {
  std::string page = update_url;
  while (page.ends_with('/')) page.pop_back();
  // The 7 is the length of "/latest". The slashes have to go first, or "/releases/latest/" would
  // not match.
  if (page.ends_with("/latest")) page.resize(page.size() - 7);
  return page;
}

Json UpdateCheck::check_update() {
  std::string current = deps_.config.Text("version");
  // Without a configured version any release numbered above zero counts as newer.
  if (current.empty()) current = "0.0.0";
  std::string address = deps_.config.Text("update_url");

  platform::HttpSessionOptions options;
  options.default_headers = {{"Accept", "application/vnd.github+json"}, {"User-Agent", "ZUVO"}};
  options.connect_timeout = deps_.timeout;
  options.read_timeout = deps_.timeout;
  options.trusted_ca_file = deps_.trusted_ca_file;
  platform::HttpSession session(options);
  platform::HttpRequest request;
  request.url = address;
  std::optional<platform::HttpResponse> response = session.Send(request);
  if (!response) return ErrorRecord();
  // Whatever the status: the body says what there is.
  std::optional<Json> answer = ParseJson(response->body, nullptr);
  if (!answer || !answer->is_object()) return ErrorRecord();

  std::string latest = FieldText(*answer, "tag_name");
  if (latest.empty()) latest = FieldText(*answer, "name");
  if (latest.empty()) return ErrorRecord();
  std::string url = FieldText(*answer, "html_url");
  if (url.empty()) url = ReleasesPage(address);
  // compare_versions is true for the same or a later version, so it is negated: 3.6.1 against
  // V3.6.2 is an update, against V3.6.1 it is not.
  bool has_update = !compare_versions(current, latest) && current != latest;
  return Json{{"has_update", has_update}, {"latest", latest}, {"current", current}, {"url", url}};
}

void UpdateCheck::tray_check_update() {
  // The thread uses this object, so the object must outlive it; the destructor's Stop waits for
  // that.
  threads_.Start([this] { RunTrayFlow(); });
}

void UpdateCheck::RunTrayFlow() {
  Json result = check_update();
  ConfigStore& config = deps_.config;
  if (result.value("error", false)) {
    deps_.window.show_alert(config.LocalText("update.error_title"), config.LocalText("update.failed"), "error");
    return;
  }
  std::string current = result["current"].get<std::string>();
  std::string latest = result["latest"].get<std::string>();
  if (result["has_update"].get<bool>()) {
    std::string message =
        config.LocalText("update.new_version") + " " + latest + "\n(" + current + " -> " + latest + ")";
    // The question is asked even when no open_url was given; a yes then has no effect.
    if (deps_.window.show_confirm(config.LocalText("update.prompt_title"), message) && deps_.open_url) {
      deps_.open_url(result["url"].get<std::string>());
    }
    return;
  }
  deps_.window.show_alert(config.LocalText("update.prompt_title"),
                          config.LocalText("update.latest") + " " + current, "info");
}

}  // namespace zuvo
