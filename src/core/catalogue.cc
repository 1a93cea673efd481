#include "core/catalogue.h"

#include <cctype>
#include <optional>

#include "core/paths.h"

namespace zuvo {
namespace {

constexpr size_t kMaxCatalogueBytes = 4u << 20;

std::string ValueText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  if (value.is_number()) return DumpCompact(value);
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return "";
}

// One pass over a message, the same grammar as the page's formatter.
class Formatter {
 public:
  Formatter(std::string_view text, const Json& params, std::string_view locale)
      : text_(text), params_(params), locale_(locale) {}

  std::string Run() {
    std::string out;
    while (at_ < text_.size()) {
      out += Part(std::nullopt);
      if (at_ < text_.size()) out += text_[at_++];  // a stray "}"
    }
    return out;
  }

 private:
  std::string Part(std::optional<std::string> hash) {
    std::string out;
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c == '}') return out;
      if (c == '#' && hash) {
        out += *hash;
        ++at_;
      } else if (c == '{') {
        out += Argument(hash);
      } else {
        out += c;
        ++at_;
      }
    }
    return out;
  }

  void SkipSpace() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }

  std::string Word() {
    SkipSpace();
    size_t start = at_;
    while (at_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[at_])) &&
           text_[at_] != ',' && text_[at_] != '{' && text_[at_] != '}') {
      ++at_;
    }
    return std::string(text_.substr(start, at_ - start));
  }

  const Json* Param(const std::string& name) const {
    if (!params_.is_object()) return nullptr;
    auto it = params_.find(name);
    return it == params_.end() ? nullptr : &*it;
  }

  std::string Argument(const std::optional<std::string>& hash) {
    size_t start = at_++;
    std::string name = Word();
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      const Json* value = Param(name);
      return value ? ValueText(*value) : std::string(text_.substr(start, at_ - start));
    }
    if (at_ >= text_.size() || text_[at_] != ',') return at_ < text_.size() ? std::string(1, text_[at_++]) : "";
    ++at_;
    std::string kind = Word();
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == ',') ++at_;
    const Json* value = Param(name);
    std::string value_text = value ? ValueText(*value) : "";
    std::map<std::string, std::string> branches;
    for (;;) {
      std::string selector = Word();
      SkipSpace();
      if (selector.empty() || at_ >= text_.size() || text_[at_] != '{') break;
      ++at_;
      branches[selector] = Part(kind == "plural" ? std::optional(value_text) : hash);
      ++at_;  // the branch's "}"
    }
    SkipSpace();
    ++at_;  // the argument's "}"
    auto pick = [&](const std::string& key) -> std::optional<std::string> {
      auto it = branches.find(key);
      if (it == branches.end()) return std::nullopt;
      return it->second;
    };
    if (kind == "plural") {
      if (value && value->is_number()) {
        long long n = value->get<long long>();
        if (auto exact = pick("=" + std::to_string(n))) return *exact;
        if (auto chosen = pick(std::string(PluralCategory(locale_, n)))) return *chosen;
      }
      return pick("other").value_or("");
    }
    if (auto chosen = pick(value_text)) return *chosen;
    return pick("other").value_or("");
  }

  std::string_view text_;
  const Json& params_;
  std::string_view locale_;
  size_t at_ = 0;
};

}  // namespace

std::string_view PluralCategory(std::string_view locale, long long n) {
  long long a = n < 0 ? -n : n;
  long long mod10 = a % 10, mod100 = a % 100;
  std::string_view lang = locale.substr(0, locale.find('-'));
  if (lang == "en" || lang == "es") return a == 1 ? "one" : "other";
  if (lang == "fr" || lang == "hi") return a <= 1 ? "one" : "other";
  if (lang == "ru") {
    if (mod10 == 1 && mod100 != 11) return "one";
    if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) return "few";
    return "many";
  }
  if (lang == "sl") {
    if (mod100 == 1) return "one";
    if (mod100 == 2) return "two";
    if (mod100 == 3 || mod100 == 4) return "few";
    return "other";
  }
  if (lang == "ar") {
    if (a == 0) return "zero";
    if (a == 1) return "one";
    if (a == 2) return "two";
    if (mod100 >= 3 && mod100 <= 10) return "few";
    if (mod100 >= 11) return "many";
    return "other";
  }
  return "other";  // Chinese, Japanese, Korean
}

std::string FormatMessage(std::string_view message, const Json& params, std::string_view locale) {
  return Formatter(message, params, locale).Run();
}

Catalogue::Catalogue(const std::string& locales_folder) {
  // languages.json names each language's catalogue, as it does for the page.
  std::string error;
  std::optional<Json> languages =
      ReadJsonFile(JoinPath(locales_folder, "languages.json"), &error, kMaxCatalogueBytes);
  if (!languages || !languages->is_array()) return;
  for (const Json& language_entry : *languages) {
    if (!language_entry.is_object()) continue;
    std::string key = language_entry.value("switch", "");
    std::string locale = language_entry.value("locale", "");
    // A locale names a file of this folder, nothing else.
    if (key.empty() || locale.empty() || locale.find_first_of("/\\.") != std::string::npos) continue;
    std::optional<Json> file =
        ReadJsonFile(JoinPath(locales_folder, locale + ".json"), &error, kMaxCatalogueBytes);
    if (!file || !file->is_object() || !file->contains("messages") ||
        !(*file)["messages"].is_object()) {
      continue;
    }
    Language language{locale, {}};
    for (const auto& [name, message] : (*file)["messages"].items()) {
      if (message.is_string()) language.messages.emplace(name, message.get<std::string>());
    }
    messages_.emplace(key, std::move(language));
  }
}

std::string Catalogue::Text(std::string_view language_switch, std::string_view key,
                            const Json& params) const {
  for (std::string_view language : {language_switch, std::string_view("english_switch")}) {
    auto lang = messages_.find(language);
    if (lang == messages_.end()) continue;
    auto message = lang->second.messages.find(key);
    if (message == lang->second.messages.end()) continue;
    return FormatMessage(message->second, params, lang->second.locale);
  }
  return std::string(key);
}

}  // namespace zuvo
