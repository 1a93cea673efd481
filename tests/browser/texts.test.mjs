// The page's texts: one catalogue per language, each with every text and the
// same values to fill in; plurals that follow each language's rules; every
// text the page asks for exists.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { catalogues, format, LANGUAGES, ROOT, translate, valueNames } from "./catalogues.mjs";

const KEYS = [
  "traditional_switch", "simplified_switch", "english_switch", "japanese_switch", "korean_switch",
  "french_switch", "spanish_switch", "hindi_switch", "arabic_switch", "russian_switch", "slovenian_switch",
];

test("the eleven languages, each with every text", () => {
  assert.deepEqual(LANGUAGES.map((l) => l.key), KEYS);
  const index = JSON.parse(fs.readFileSync(path.join(ROOT, "static/locales/languages.json"), "utf8"));
  assert.deepEqual(index.map((l) => [l.switch, l.locale, l.name, l.dir]), LANGUAGES.map((l) => [l.key, l.lang, l.name, l.dir]));
  const english = catalogues.english_switch;
  for (const l of LANGUAGES) {
    const file = JSON.parse(fs.readFileSync(path.join(ROOT, "static/locales", `${l.lang}.json`), "utf8"));
    assert.equal(file.locale, l.lang);
    const table = catalogues[l.key];
    assert.deepEqual(Object.keys(table).sort(), Object.keys(english).sort(), l.key);
    for (const [name, text] of Object.entries(table)) {
      assert.ok(typeof text === "string" && text.trim(), `${l.key} ${name} is empty`);
      assert.deepEqual(valueNames(text), valueNames(english[name]), `${l.key} ${name}`);
      // Every message parses: nothing of its syntax is left over.
      const filled = format(text, Object.fromEntries(valueNames(text).map((v) => [v, 2])), l.lang);
      assert.ok(!/[{}]/.test(filled), `${l.key} ${name}: ${filled}`);
    }
  }
  assert.equal(translate("french_switch", "status.count", { on: 2, total: 5 }), "2 protections actives sur 5");
});

test("counts read right in every language, for one item and for two", () => {
  // One message per language and count, as a speaker would write it.
  const expected = {
    english_switch: ["1 file judged", "2 files judged"],
    french_switch: ["1 fichier examiné", "2 fichiers examinés"],
    spanish_switch: ["1 archivo examinado", "2 archivos examinados"],
    russian_switch: ["1 файл проверен", "2 файла проверено"],
    slovenian_switch: ["1 datoteka pregledana", "2 datoteki pregledani"],
    arabic_switch: ["تم فحص ملف واحد", "تم فحص ملفين"],
    hindi_switch: ["1 फ़ाइल जाँची गई", "2 फ़ाइलें जाँची गईं"],
    japanese_switch: ["1 個のファイルを判定", "2 個のファイルを判定"],
  };
  for (const [language, [one, two]] of Object.entries(expected)) {
    assert.equal(translate(language, "scan.judged", { count: 1 }), one, language);
    assert.equal(translate(language, "scan.judged", { count: 2 }), two, language);
  }
  // Russian and Slovenian have more forms than one and other.
  assert.equal(translate("russian_switch", "scan.judged", { count: 5 }), "5 файлов проверено");
  assert.equal(translate("russian_switch", "scan.judged", { count: 21 }), "21 файл проверен");
  assert.equal(translate("slovenian_switch", "scan.judged", { count: 3 }), "3 datoteke pregledane");
  assert.equal(translate("slovenian_switch", "scan.judged", { count: 5 }), "5 datotek pregledanih");
});

test("each system's own words where they differ, the common text elsewhere", () => {
  assert.equal(translate("english_switch", "junk.bin", {}, "linux"), "Trash");
  assert.equal(translate("english_switch", "junk.bin", {}, "windows"), "Recycle Bin");
  assert.equal(translate("french_switch", "sw.autostart_switch", {}, "linux"), "Démarrer à l’ouverture de session");
  assert.equal(translate("french_switch", "status.count", { on: 2, total: 5 }, "linux"), "2 protections actives sur 5");
});

test("every text the page names exists", () => {
  const sources = [path.join(ROOT, "templates/index.html")];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (full.endsWith(".js") && !full.endsWith("texts.js")) sources.push(full);
    }
  };
  walk(path.join(ROOT, "static/js"));
  const named = new Set();
  const patterns = [
    /data-i18n(?:-placeholder|-label)?="([\w.]+)"/g,
    /\bt\("([\w.]+)"/g,
    /i18n: "([\w.]+)"/g,
    /"data-i18n(?:-placeholder|-label)?": "([\w.]+)"/g,
    /button\("([\w.]+)"/g,
  ];
  for (const file of sources) {
    const text = fs.readFileSync(file, "utf8");
    for (const pattern of patterns) for (const m of text.matchAll(pattern)) named.add(m[1]);
  }
  assert.ok(named.size > 50, `only ${named.size} texts found`);
  for (const key of named) assert.ok(key in catalogues.english_switch, `${key} has no text`);
});
