// The page's catalogues read from disk, for tests that check texts as the
// page would show them.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../assets/Interface");
const texts = await import(path.join(ROOT, "static/js/texts.js"));
export const { LANGUAGES, format, valueNames } = texts;

export const catalogues = Object.fromEntries(
  LANGUAGES.map((l) => [
    l.key,
    JSON.parse(fs.readFileSync(path.join(ROOT, "static/locales", `${l.lang}.json`), "utf8")).messages,
  ]),
);

export const translate = (language, key, values, system) =>
  texts.translate(catalogues, language, key, values, system);
