// The page's language: texts of elements marked with data-i18n* attributes
// follow it, and views that build texts themselves listen for changes. The
// catalogues are read once at start (loadTexts), before anything is shown.
import { LANGUAGES, translate } from "./texts.js";

let current = "english_switch";
let system = "";
const catalogues = {};
const listeners = new Set();

export async function loadTexts() {
  await Promise.all(
    LANGUAGES.map(async (l) => {
      const res = await fetch(`/static/locales/${l.lang}.json`, { cache: "no-store" });
      if (!res.ok) throw new Error(`no texts for ${l.lang}`);
      catalogues[l.key] = (await res.json()).messages;
    }),
  );
}

export function language() {
  return current;
}

export function t(key, values) {
  return translate(catalogues, current, key, values, system);
}

// The system the back end runs on ("linux", "windows"): its own words are
// used where they differ.
export function setSystem(kind) {
  system = typeof kind === "string" ? kind : "";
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
  current = LANGUAGES.some((l) => l.key === key) ? key : "english_switch";
  const info = LANGUAGES.find((l) => l.key === current);
  document.documentElement.lang = info.lang;
  document.documentElement.dir = info.dir;
  applyTexts(document);
  for (const listener of listeners) listener(current);
}

// What the back end sends to be shown: a message {key, params} of the
// catalogue, or (from older entries) a map of language key to text.
export function pick(message) {
  if (!message || typeof message !== "object") return String(message ?? "");
  if (typeof message.key === "string") return t(message.key, message.params || {});
  return message[current] ?? message.english_switch ?? message.traditional_switch ?? "";
}

export { LANGUAGES };
