/*
 * Asks the configured address for the latest release and tells whether it is newer than the
 * configured version. check_update turns the answer into one record; every way of getting no
 * release ends in the same error record, which RunTrayFlow must test for before it reads the other
 * fields. Versions are compared as lists of numbers, so letters and punctuation only separate. The
 * tray entry runs that flow on a thread of threads_, where its dialogs may block. Reading a PE
 * file's version stands apart from this.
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

std::string Trim(const std::string& text) {
  // Both ends move inward until they meet, so a blank text gives "". The casts matter: isspace is
  // undefined for negative char values, which UTF-8 bytes can be.
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::vector<uint64_t> VersionNumbers(const std::string& version) {
  size_t i = 0;
  if (!version.empty() && (version[0] == 'v' || version[0] == 'V')) {
    i = 1;
    while (i < version.size() && std::isspace(static_cast<unsigned char>(version[i]))) ++i;
  }
  // "v3.7.0-beta1" gives {3, 7, 0, 1} and "latest" gives {}: whatever is not a digit just ends a
  // number.
  std::vector<uint64_t> numbers;
  while (i < version.size()) {
    if (!std::isdigit(static_cast<unsigned char>(version[i]))) {
      ++i;
      continue;
    }
    uint64_t n = 0;
    // The bound leaves room for n * 10 + 9. Once n is UINT64_MAX it lies above the bound, so the
    // rest of the run keeps it there.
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
  return "";
}

Json ErrorRecord() {
  return Json{{"error", true}};
}

// The tray flow's dialog texts, by language key.
struct DialogTexts {
  Json error_title, prompt_title, failed, new_version, up_to_date;
};

const DialogTexts& Texts() {
  // Built once, on first use, even if two threads come together; never freed, so no destructor
  // takes it from a thread still running at exit.
  static const DialogTexts* texts = [] {
    // Column order must match the assignments below: key, error title, prompt title, failed, new
    // version, up to date. A row with fewer than six strings compiles but leaves null pointers for
    // the loop to read.
    static const char* const kRows[][6] = {
        {"traditional_switch", "錯誤", "提示", "檢查更新失敗", "發現新版本", "當前已是最新版本"},
        {"simplified_switch", "错误", "提示", "检查更新失败", "发现新版本", "当前已是最新版本"},
        {"english_switch", "Error", "Prompt", "Update check failed", "New version found",
         "Currently at latest version"},
        {"japanese_switch", "エラー", "プロンプト", "アップデートの確認に失敗しました",
         "新しいバージョンが見つかりました", "現在は最新バージョンです"},
        {"korean_switch", "오류", "프롬프트", "업데이트 확인 실패", "새 버전을 찾았습니다",
         "현재 최신 버전입니다"},
        {"french_switch", "Erreur", "Indication", "Échec de la vérification des mises à jour",
         "Nouvelle version trouvée", "Actuellement à la dernière version"},
        {"spanish_switch", "Error", "Aviso", "Fallo al buscar actualizaciones",
         "Nueva versión encontrada", "Actualmente en la última versión"},
        {"hindi_switch", "त्रुटि", "सुझाव", "अपडेट की जाँच विफल रही", "नया संस्करण मिला",
         "वर्तमान में नवीनतम संस्करण है"},
        {"arabic_switch", "خطأ", "تلميح", "فشل التحقق من التحديثات", "تم العثور على إصدار جديد",
         "أنت تستخدم أحدث إصدار حاليًا"},
        {"russian_switch", "Ошибка", "Подсказка", "Ошибка проверки обновлений",
         "Найдена новая версия", "Установлена последняя версия"},
        {"slovenian_switch", "Napaka", "Namig", "Preverjanje posodobitev ni uspelo",
         "Najdena nova različica", "Trenutno imate najnovejšo različico"},
    };
    auto* t = new DialogTexts{Json::object(), Json::object(), Json::object(), Json::object(),
                              Json::object()};
    for (const auto& row : kRows) {
      t->error_title[row[0]] = row[1];
      t->prompt_title[row[0]] = row[2];
      t->failed[row[0]] = row[3];
      t->new_version[row[0]] = row[4];
      t->up_to_date[row[0]] = row[5];
    }
    return t;
  }();
  return *texts;
}

}  // namespace

bool compare_versions(const std::string& a, const std::string& b) {
  // Vectors compare element by element, and a prefix is the smaller: "3.6.1" against "3.6.1-beta2"
  // is {3, 6, 1} against {3, 6, 1, 2}, so false.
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
  for (const auto& info : engine::pe::ReadVersionInfo(*image, *resources)) {
    for (const auto& table : info.string_tables) {
      for (const auto& entry : table.strings) {
        // The first match in file order wins; later tables are not read.
        if (entry.key == "FileVersion") return Trim(entry.value);
      }
    }
  }
  return kNone;
}

std::string ReleasesPage(const std::string& update_url) {
  // Slashes go first, or ".../releases/latest/" would not end in "/latest"; the 7 below is that
  // suffix's length.
  std::string page = update_url;
  while (page.ends_with('/')) page.pop_back();
  if (page.ends_with("/latest")) page.resize(page.size() - 7);
  return page;
}

Json UpdateCheck::check_update() {
  std::string current = deps_.config.Text("version");
  if (current.empty()) current = "0.0.0";
  std::string address = deps_.config.Text("update_url");

  platform::HttpSessionOptions options;
  options.default_headers = {{"Accept", "application/vnd.github+json"}, {"User-Agent", "ZUVO"}};
  // Connecting and reading get the full timeout each, so a check can last longer than
  // deps_.timeout.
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

  // An error body such as {"message": "Not Found"} has neither field and ends as an error here,
  // which is how a 404 is noticed.
  std::string latest = FieldText(*answer, "tag_name");
  if (latest.empty()) latest = FieldText(*answer, "name");
  if (latest.empty()) return ErrorRecord();
  std::string url = FieldText(*answer, "html_url");
  if (url.empty()) url = ReleasesPage(address);
  // "3.6.1" against "V3.6.2" gives true. A tag without digits is an empty list and is never newer.
  bool has_update = !compare_versions(current, latest) && current != latest;
  return Json{{"has_update", has_update}, {"latest", latest}, {"current", current}, {"url", url}};
}

void UpdateCheck::tray_check_update() {
  // The thread uses this object and so must not outlive it: the destructor's Stop joins it.
  threads_.Start([this] { RunTrayFlow(); });
}

void UpdateCheck::RunTrayFlow() {
  Json result = check_update();
  const DialogTexts& texts = Texts();
  ConfigStore& config = deps_.config;
  // Comes first because an error record lacks the fields read below, and get<std::string> throws
  // on a missing one.
  if (result.value("error", false)) {
    deps_.window.show_alert(config.Loc(texts.error_title), config.Loc(texts.failed), "error");
    return;
  }
  std::string current = result["current"].get<std::string>();
  std::string latest = result["latest"].get<std::string>();
  if (result["has_update"].get<bool>()) {
    std::string message =
        config.Loc(texts.new_version) + " " + latest + "\n(" + current + " -> " + latest + ")";
    // The question is asked even with no open_url set; the second condition keeps an empty
    // function from being called, which would throw.
    if (deps_.window.show_confirm(config.Loc(texts.prompt_title), message) && deps_.open_url) {
      deps_.open_url(result["url"].get<std::string>());
    }
    return;
  }
  // Names the configured version, not the answer's: with 3.6.1 configured and 3.6.0 released it
  // shows 3.6.1.
  deps_.window.show_alert(config.Loc(texts.prompt_title),
                          config.Loc(texts.up_to_date) + " " + current, "info");
}

}  // namespace zuvo
