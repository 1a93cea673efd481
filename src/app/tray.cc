/*
 * Keeps the tray icon, builds its menu in the configured language and turns block entries into
 * notifications. Menu() supplies the items for both show_tray and RefreshMenu, and the icon hands
 * a chosen item's id back to RunItem, which calls the matching callback. One non-recursive mutex
 * guards the icon, the update check and the two flags; configuration lookups and menu callbacks
 * run outside it. Stop is final: no icon is created after it.
 */
#include "app/tray.h"

#include <utility>

namespace zuvo {
namespace {

// Each id is both the item's id in the menu and its key in TrayMenuTexts, so Menu, get_tray_text
// and RunItem must share these constants.
constexpr char kOpen[] = "open_ui";
constexpr char kOptimize[] = "optimize_mem";
constexpr char kUpdate[] = "check_update";
constexpr char kExit[] = "exit_app";

// One text per language, in the order of LanguageKeys().
Json ByLanguage(std::initializer_list<const char*> texts) {
  // Position alone pairs text and language: the third text goes under LanguageKeys()[2]. A list
  // may not be longer than LanguageKeys(), and a new language needs its text at the same place in
  // every list.
  Json map = Json::object();
  size_t i = 0;
  for (const char* text : texts) map[LanguageKeys()[i++]] = text;
  return map;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // Only the first match is replaced and the inserted text is not searched again, so a source that
  // itself contains "{path}" is shown as it is.
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

const Json& TrayMenuTexts() {
  static const Json texts = {
      {kOpen,
       ByLanguage({"開啟介面", "打开界面", "Open ZUVO", "ZUVO を開く", "ZUVO 열기", "Ouvrir ZUVO",
                   "Abrir ZUVO", "ZUVO खोलें", "فتح ZUVO", "Открыть ZUVO", "Odpri ZUVO"})},
      {kOptimize,
       ByLanguage({"一鍵加速", "一键加速", "Memory Boost", "メモリ最適化", "메모리 최적화",
                   "Optimiser", "Optimizar", "मेमोरी बूस्ट", "تسريع", "Ускорение", "Optimizacija"})},
      {kUpdate, ByLanguage({"檢查更新", "检查更新", "Check Update", "更新を確認", "업데이트 확인",
                            "Vérifier la mise à jour", "Buscar actualizaciones", "अद्यतन जाँचे",
                            "التحقق من التحديثات", "Проверить обновления", "Preveri posodobitve"})},
      {kExit, ByLanguage({"退出防護", "退出防护", "Exit Security", "保護を終了", "보호 종료",
                          "Quitter la sécurité", "Salir de la seguridad", "सुरक्षा से बाहर निकलें",
                          "خروج من الحماية", "Выйти из защиты", "Izhod iz zaščite"})},
  };
  return texts;
}

const Json& BlockNotificationTexts() {
  // The title keys are compared exactly with an entry's action, so this table also decides which
  // blocks notify at all.
  static const Json texts = {
      {"titles",
       {
           {"Process Block",
            ByLanguage({"進程防護", "进程防护", "Process Protection", "プロセス保護",
                        "프로세스 보호", "Protection des Processus", "Protección de Procesos",
                        "प्रक्रिया सुरक्षा", "حماية العمليات", "Защита процессов",
                        "Zaščita procesov"})},
           {"Process DLL Block",
            ByLanguage({"記憶體防護", "内存防护", "Memory Protection", "メモリ保護", "메모리 보호",
                        "Protection de la mémoire", "Protección de memoria", "मेमोरी सुरक्षा",
                        "حماية الذاكرة", "Защита памяти", "Zaščita pomnilnika"})},
           {"File Block",
            ByLanguage({"檔案防護", "文件防护", "File Protection", "ファイル保護", "파일 보호",
                        "Protection des Fichiers", "Protección de Archivos", "फ़ाइल सुरक्षा",
                        "حماية الملفات", "Защита файлов", "Zaščita datotek"})},
           {"Network Block",
            ByLanguage({"網路防護", "网络防护", "Network Protection", "ネットワーク保護",
                        "네트워크 보호", "Protection Réseau", "Protección de Red", "नेटवर्क सुरक्षा",
                        "حماية الشبكة", "Сетевая защита", "Omrežna zaščita"})},
           {"Driver Block",
            ByLanguage({"驅動防護", "驱动防护", "Driver Protection", "ドライバー保護",
                        "드라이버 보호", "Protection des Pilotes", "Protección de Controladores",
                        "ड्राइवर सुरक्षा", "حماية برامج التشغيل", "Защита драйверов",
                        "Zaščita gonilnikov"})},
       }},
      {"message",
       ByLanguage({"威脅已終止: {path}", "威胁已终止: {path}", "Threat terminated: {path}",
                   "脅威が終了しました: {path}", "위협이 종료되었습니다: {path}",
                   "Menace terminée : {path}", "Amenaza terminada: {path}", "खतरा समाप्त: {path}",
                   "تم إنهاء التهديد: {path}", "Угроза устранена: {path}",
                   "Grožnja odpravljena: {path}"})},
  };
  return texts;
}

Tray::Tray(Deps deps) : deps_(std::move(deps)) {}

// The icon's callbacks hold a bare pointer to this object, so the icon has to be gone before the
// members are destroyed.
Tray::~Tray() {
  Stop();
}

void Tray::SetUpdateCheck(std::function<void()> check) {
  {
    // This scope must end before RefreshMenu, which locks the same mutex again through Menu(). An
    // empty function takes the update item out of the menu.
    std::lock_guard lock(mutex_);
    update_check_ = std::move(check);
  }
  RefreshMenu();
}

std::string Tray::get_tray_text(const std::string& key) const {
  const Json& texts = TrayMenuTexts();
  // Indexing a const Json with a missing key is undefined, hence the test first.
  if (!texts.contains(key)) return {};
  return deps_.config.Loc(texts[key]);
}

// Call this without mutex_ held, since it takes the lock itself. The lock covers only the look at
// update_check_ and is released before the texts are read from the configuration.
std::vector<platform::TrayMenuItem> Tray::Menu() const {
  bool can_check;
  {
    std::lock_guard lock(mutex_);
    can_check = static_cast<bool>(update_check_);
  }
  std::vector<platform::TrayMenuItem> items;
  items.push_back({kOpen, get_tray_text(kOpen), true});
  items.push_back({kOptimize, get_tray_text(kOptimize)});
  // Never an item that does nothing.
  if (can_check) items.push_back({kUpdate, get_tray_text(kUpdate)});
  items.push_back({kExit, get_tray_text(kExit)});
  return items;
}

// Activating the icon arrives here too, as kOpen. An unknown id or an unset callback does nothing.
void Tray::RunItem(const std::string& id) {
  if (id == kOpen) {
    if (deps_.open) deps_.open();
  } else if (id == kOptimize) {
    if (deps_.optimize_memory) deps_.optimize_memory();
  } else if (id == kUpdate) {
    std::function<void()> check;
    {
      std::lock_guard lock(mutex_);
      // Copied under the lock and called outside it, so the check can use the tray without
      // deadlock, and a SetUpdateCheck meanwhile cannot destroy the function while it runs.
      check = update_check_;
    }
    if (check) check();
  } else if (id == kExit) {
    if (deps_.exit) deps_.exit();
  }
}

void Tray::show_tray() {
  // The texts read the configuration: worked out before our lock is taken.
  std::vector<platform::TrayMenuItem> items = Menu();
  std::string why;
  {
    std::lock_guard lock(mutex_);
    // Tested under the same lock that stores the icon: either Stop finds the icon and removes it,
    // or this call sees stopped_ and creates none.
    if (tried_ || stopped_) return;
    // Set before the attempt, so a failed creation is not tried again and its warning is logged
    // once.
    tried_ = true;
    platform::TrayOptions options;
    options.name = "ZUVO";
    options.tooltip = "ZUVO Security";
    options.icon_file = deps_.icon_file;
    options.on_item = [this](const std::string& id) { RunItem(id); };
    options.on_activate = [this] { RunItem(kOpen); };
    icon_ = platform::TrayIcon::Create(std::move(options), std::move(items), &why);
    if (icon_) return;
  }
  deps_.log.Warn("show_tray", why);
}

bool Tray::shown() const {
  std::lock_guard lock(mutex_);
  return icon_ != nullptr;
}

void Tray::RefreshMenu() {
  std::vector<platform::TrayMenuItem> items = Menu();
  std::lock_guard lock(mutex_);
  if (icon_) icon_->SetMenu(std::move(items));
}

bool Tray::show_notification(const std::string& title, const std::string& message) {
  std::string error;
  {
    std::lock_guard lock(mutex_);
    if (!icon_) return false;
    // Notify runs under the lock, which keeps Stop from taking the icon away during the call; the
    // warning waits until the lock is released.
    if (icon_->Notify(title, message, &error)) return true;
  }
  // A desktop without notifications is no failure worth a warning each time.
  if (!error.empty()) deps_.log.Warn("show_notification", error);
  return false;
}

void Tray::trigger_block_notification(const std::string& action, const std::string& source,
                                      const Json& target, const Json& code) {
  const Json& texts = BlockNotificationTexts();
  if (!texts["titles"].contains(action)) return;
  std::string title = deps_.config.Loc(texts["titles"][action]);
  // The language is chosen first, then the path filled in: in English, source "C:\a.exe" gives
  // "Threat terminated: C:\a.exe".
  std::string message = Replace(deps_.config.Loc(texts["message"]), "{path}", source);
  std::lock_guard lock(mutex_);
  if (icon_) icon_->Notify(title, message, nullptr);
}

void Tray::NoteBlock(const Json& entry) {
  if (!entry.is_object()) return;
  // A missing or non-string field reads as empty. An empty action has no title and shows nothing,
  // while an empty source still notifies, with no path in the message.
  auto text = [&](const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  trigger_block_notification(text("action"), text("source"));
}

void Tray::Stop() {
  std::unique_ptr<platform::TrayIcon> icon;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Leaves icon_ null, so later notifications find no icon, and a second Stop, such as the
    // destructor's, has nothing left to remove.
    icon = std::move(icon_);
  }
  // Outside the lock: the icon waits for its thread, whose menu actions may
  // be asking for a notification.
  icon.reset();
}

}  // namespace zuvo
