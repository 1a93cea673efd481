// The page's language: texts of elements marked with data-i18n* attributes
// follow it, and views that build texts themselves listen for changes.
import { LANGUAGES, TEXTS, translate } from "./texts.js";

let current = "english_switch";
const listeners = new Set();

export function language() {
  return current;
}

export function t(key, values) {
  return translate(current, key, values);
}

export function onLanguage(listener) {
  listeners.add(listener);
}

export function applyTexts(root = document) {
  for (const el of root.querySelectorAll("[data-i18n]")) el.textContent = t(el.dataset.i18n);
  for (const el of root.querySelectorAll("[data-i18n-placeholder]")) {
    el.placeholder = t(el.dataset.i18nPlaceholder);
  }
  for (const el of root.querySelectorAll("[data-i18n-label]")) {
    const text = t(el.dataset.i18nLabel);
    el.title = text;
    el.setAttribute("aria-label", text);
  }
}

export function setLanguage(key) {
  current = TEXTS[key] ? key : "english_switch";
  const info = LANGUAGES.find((l) => l.key === current);
  document.documentElement.lang = info.lang;
  document.documentElement.dir = info.dir;
  applyTexts(document);
  for (const listener of listeners) listener(current);
}

// A localised text map from the back end (language key to text).
export function pick(map) {
  if (!map || typeof map !== "object") return String(map ?? "");
  return map[current] ?? map.english_switch ?? map.traditional_switch ?? "";
}

export { LANGUAGES };
