// The interface languages and the formatting of their messages. The texts
// themselves live in one catalogue per language, static/locales/<code>.json
// ({"locale", "messages": {key: message}}), read by the page and by the
// back end (tray, notifications) alike. Every catalogue has every key.
//
// Messages use the ICU form: "{name}" is a value filled in, and
// "{count, plural, one {# file} other {# files}}" picks by the language's
// plural rules ("=0" and the like match a value exactly; "#" is the value);
// "{kind, select, a {…} other {…}}" picks by a value's text.

export const LANGUAGES = [
  { key: "traditional_switch", name: "繁體中文", lang: "zh-Hant", dir: "ltr" },
  { key: "simplified_switch", name: "简体中文", lang: "zh-Hans", dir: "ltr" },
  { key: "english_switch", name: "English", lang: "en", dir: "ltr" },
  { key: "japanese_switch", name: "日本語", lang: "ja", dir: "ltr" },
  { key: "korean_switch", name: "한국어", lang: "ko", dir: "ltr" },
  { key: "french_switch", name: "Français", lang: "fr", dir: "ltr" },
  { key: "spanish_switch", name: "Español", lang: "es", dir: "ltr" },
  { key: "hindi_switch", name: "हिन्दी", lang: "hi", dir: "ltr" },
  { key: "arabic_switch", name: "العربية", lang: "ar", dir: "rtl" },
  { key: "russian_switch", name: "Русский", lang: "ru", dir: "ltr" },
  { key: "slovenian_switch", name: "Slovenščina", lang: "sl", dir: "ltr" },
];

const pluralRules = new Map();
function pluralCategory(locale, n) {
  if (!pluralRules.has(locale)) pluralRules.set(locale, new Intl.PluralRules(locale));
  return pluralRules.get(locale).select(n);
}

// Parses and fills one message; a value that is not given keeps its "{name}".
export function format(message, values = {}, locale = "en") {
  let at = 0;
  const text = String(message);

  // Reads up to the "}" that closes the current part (or the end).
  function part(hash) {
    let out = "";
    while (at < text.length) {
      const c = text[at];
      if (c === "}") return out;
      if (c === "#" && hash !== undefined) {
        out += String(hash);
        at += 1;
      } else if (c === "{") {
        out += argument(hash);
      } else {
        out += c;
        at += 1;
      }
    }
    return out;
  }

  function skipSpace() {
    while (at < text.length && /\s/.test(text[at])) at += 1;
  }

  function word() {
    skipSpace();
    const start = at;
    while (at < text.length && !/[\s,{}]/.test(text[at])) at += 1;
    return text.slice(start, at);
  }

  // At "{": a plain value, or a plural or select with its branches.
  function argument(hash) {
    const start = at;
    at += 1;
    const name = word();
    skipSpace();
    if (text[at] === "}") {
      at += 1;
      return name in values ? String(values[name]) : text.slice(start, at);
    }
    if (text[at] !== ",") return text[at++] ?? "";
    at += 1;
    const kind = word();
    skipSpace();
    if (text[at] === ",") at += 1;
    const branches = {};
    for (;;) {
      const selector = word();
      skipSpace();
      if (!selector || text[at] !== "{") break;
      at += 1;
      const value = values[name];
      branches[selector] = part(kind === "plural" ? value : hash);
      at += 1; // the branch's "}"
    }
    skipSpace();
    at += 1; // the argument's "}"
    const value = values[name];
    if (kind === "plural") {
      const n = Number(value);
      if (`=${n}` in branches) return branches[`=${n}`];
      const category = Number.isFinite(n) ? pluralCategory(locale, n) : "other";
      return branches[category] ?? branches.other ?? "";
    }
    return branches[String(value)] ?? branches.other ?? "";
  }

  let out = "";
  while (at < text.length) {
    out += part(undefined);
    if (at < text.length) out += text[at++]; // a stray "}"
  }
  return out;
}

// The names of the values a message fills in, sorted (plural and select
// values included), so that every language can be checked against English.
export function valueNames(message) {
  const names = new Set();
  const watcher = new Proxy({}, {
    has(_, name) {
      names.add(String(name));
      return false;
    },
    get(_, name) {
      if (typeof name === "string") names.add(name);
      return undefined;
    },
  });
  format(message, watcher);
  return [...names].sort();
}

// The text of `key` in `language` from `catalogues` ({language key:
// {key: message}}); English stands in for a key a language lacks. Where
// the system's own words differ ("Trash" for "Recycle Bin"), a key has a
// variant "<key>@<system>" that `system` ("linux", "windows") picks.
export function translate(catalogues, language, key, values = {}, system = "") {
  const info = LANGUAGES.find((l) => l.key === language) || LANGUAGES[2];
  const table = catalogues[info.key] || {};
  const english = catalogues.english_switch || {};
  const variant = system ? `${key}@${system}` : "";
  for (const name of variant ? [variant, key] : [key]) {
    if (table[name] !== undefined) return format(table[name], values, info.lang);
    if (english[name] !== undefined) return format(english[name], values, "en");
  }
  return key;
}
