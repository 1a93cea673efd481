// The interface's texts for what the back end shows itself (tray menu,
// notifications, dialogs): the same per-language catalogues the page reads,
// Interface/static/locales/<code>.json, each {"locale", "messages"}.
// Messages use the ICU form the page uses: "{name}", and
// "{count, plural, one {# file} other {# files}}" with each language's
// plural rules, and "{kind, select, a {…} other {…}}".
//
// Threading: immutable after construction; any thread may read it.
#ifndef ZUVO_CORE_CATALOGUE_H_
#define ZUVO_CORE_CATALOGUE_H_

#include <map>
#include <string>
#include <string_view>

#include "core/json.h"

namespace zuvo {

class Catalogue {
 public:
  // Reads the catalogues `locales_folder`'s languages.json names; a
  // language whose file is missing or broken falls back to English, and a
  // key English lacks reads as the key itself.
  explicit Catalogue(const std::string& locales_folder);
  // No texts: every key reads as itself (for tests and tools).
  Catalogue() = default;

  // The text of `key` in the language of `language_switch` (a configuration
  // language key such as "french_switch"), filled from `params`.
  std::string Text(std::string_view language_switch, std::string_view key,
                   const Json& params = Json::object()) const;

  bool loaded() const { return !messages_.empty(); }

 private:
  // By language key: {locale, {message key: message}}.
  struct Language {
    std::string locale;
    std::map<std::string, std::string, std::less<>> messages;
  };
  std::map<std::string, Language, std::less<>> messages_;
};

// Fills an ICU-style message with `params` for `locale`; a value not given
// keeps its "{name}".
std::string FormatMessage(std::string_view message, const Json& params, std::string_view locale);

// The CLDR plural category of a whole number in `locale` ("zero", "one",
// "two", "few", "many" or "other").
std::string_view PluralCategory(std::string_view locale, long long n);

}  // namespace zuvo

#endif  // ZUVO_CORE_CATALOGUE_H_
