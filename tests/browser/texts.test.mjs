// The page's texts: every language has every text, with the same values to
// fill in, and every text the page asks for exists.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../assets/Interface");
const { LANGUAGES, TEXTS, translate } = await import(path.join(ROOT, "static/js/texts.js"));

const KEYS = [
  "traditional_switch", "simplified_switch", "english_switch", "japanese_switch", "korean_switch",
  "french_switch", "spanish_switch", "hindi_switch", "arabic_switch", "russian_switch", "slovenian_switch",
];

const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

test("the eleven languages, each with every text", () => {
  assert.deepEqual(LANGUAGES.map((l) => l.key), KEYS);
  assert.deepEqual(Object.keys(TEXTS).sort(), [...KEYS].sort());
  const english = TEXTS.english_switch;
  for (const key of KEYS) {
    assert.deepEqual(Object.keys(TEXTS[key]).sort(), Object.keys(english).sort(), key);
    for (const [name, text] of Object.entries(TEXTS[key])) {
      assert.ok(typeof text === "string" && text.trim(), `${key} ${name} is empty`);
      assert.deepEqual(placeholders(text), placeholders(english[name]), `${key} ${name}`);
    }
  }
  assert.equal(translate("french_switch", "status.count", { on: 2, total: 5 }), "2 protections actives sur 5");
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
  for (const key of named) assert.ok(key in TEXTS.english_switch, `${key} has no text`);
});
