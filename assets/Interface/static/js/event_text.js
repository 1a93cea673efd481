// Event log entries in the user's language. The back end stores what
// happened in its own terms (action names, configuration keys, list
// literals); this turns the stored fields into a label and a sentence, and
// keeps the raw entry for whoever wants it.
import { LANGUAGES, t } from "./i18n.js";
import { formatSize } from "./ui.js";

// Label keys of the named events.
const ACTIONS = {
  "Config Update": "ev.config",
  "Feature Start": "ev.feature",
  System: "ev.system",
  "Load Engine": "ev.load_engine",
  "Virus Detected": "ev.detected",
  "Scan Engine": "ev.scan_error",
  "Scan Completed": "ev.scan_done",
  "Scan Stopped": "ev.scan_stopped",
  "Virus Delete": "ev.deleted",
  "Cloud API": "ev.cloud",
  "File Extract": "ev.extract",
  "Process Block": "block.process",
  "Process DLL Block": "block.module",
  "File Block": "block.file",
  "Network Block": "block.network",
  "Driver Block": "block.driver",
  "System Block": "block.system",
  "System Restart": "ev.restart",
  "Clean Junk": "ev.junk",
  "Memory Boost": "ev.memory",
  "MBR Repaired": "ev.mbr",
  "System Repair": "ev.repair",
  "Scheduled Scan": "ev.scheduled",
};

const LIST_NAMES = { white_list: "ev.list.white_list", quarantine: "ev.list.quarantine", block_list: "ev.list.block_list" };

// ---- Detection names ----
// The log records where a threat was found, not its name; the scan tells the
// page the name as it goes. The page keeps the names it was told, by path.

const STORE = "zuvo.detections";
const KEEP = 500;

let cache = null; // the parsed store: the log asks for every row it draws

function stored() {
  if (cache) return cache;
  try {
    const value = JSON.parse(localStorage.getItem(STORE) || "{}");
    cache = value && typeof value === "object" ? value : {};
  } catch {
    cache = {};
  }
  return cache;
}

// Paths reach the page with "/" for "\" from the scan and as stored from the
// log: one key for both spellings.
const pathKey = (path) => String(path || "").replace(/\\/g, "/");

export function rememberDetection(label, path) {
  if (!label || !path) return;
  const all = { ...stored() };
  all[pathKey(path)] = { label: String(label), at: Date.now() };
  cache = all;
  const keys = Object.keys(all);
  if (keys.length > KEEP) {
    keys.sort((a, b) => all[a].at - all[b].at);
    for (const key of keys.slice(0, keys.length - KEEP)) delete all[key];
  }
  try {
    localStorage.setItem(STORE, JSON.stringify(all));
  } catch {
    // A full or blocked store only costs the names.
  }
}

export function detectionName(path) {
  const found = stored()[pathKey(path)];
  return found ? found.label : "";
}

// ---- Stored texts ----

// A list literal as the back end writes it: ['a', "b's"], backslashes doubled.
export function parseListLiteral(text) {
  const items = [];
  let i = text.indexOf("[");
  if (i < 0) return null;
  for (i += 1; i < text.length; i++) {
    const c = text[i];
    if (c === "]") return items;
    if (c !== "'" && c !== '"') continue;
    let item = "";
    for (i += 1; i < text.length && text[i] !== c; i++) {
      if (text[i] === "\\" && i + 1 < text.length) i += 1;
      item += text[i];
    }
    items.push(item);
  }
  return null;
}

// The value of a key change as written by the back end: True, False, a
// number, a quoted text or a list literal.
function parseValue(text) {
  const value = text.trim();
  if (value === "True") return true;
  if (value === "False") return false;
  if (/^-?\d+(\.\d+)?$/.test(value)) return Number(value);
  if (/^'.*'$|^".*"$/.test(value)) return value.slice(1, -1);
  return value;
}

const baseName = (path) => String(path || "").split(/[\\/]/).filter(Boolean).pop() || String(path || "");

function has(key) {
  return t(key) !== key;
}

// The label of a configuration key: a switch's own name, a setting's, or
// the key.
function settingName(key) {
  if (has(`sw.${key}`)) return t(`sw.${key}`);
  if (key === "language" || key === "theme") return t(`settings.${key}`);
  return key;
}

// A stored value in words: languages by their own names, themes by label.
function valueName(value) {
  const text = String(value);
  const language = LANGUAGES.find((l) => l.key === text);
  if (language) return language.name;
  if (has(`theme.${text}`)) return t(`theme.${text}`);
  return text;
}

function configSentence(detail) {
  if (detail === "Create default config") return t("ev.config_created");
  if (detail === "Reset to default") return t("ev.config_reset");
  let m = /^List \[block_list\] add: \{([\s\S]*)\}$/.exec(detail);
  if (m) {
    // One pop-up rule, as a map literal: named by its program or title.
    const field = (key) => {
      const found = new RegExp(`'${key}': (?:'((?:[^'\\\\]|\\\\.)*)'|"((?:[^"\\\\]|\\\\.)*)")`).exec(m[1]);
      return found ? (found[1] ?? found[2] ?? "").replace(/\\(.)/g, "$1") : "";
    };
    return t("ev.popup_rule_add", { name: field("exe") || field("title") || field("class") });
  }
  m = /^List \[(\w+)\] (add|remove): ([\s\S]*)$/.exec(detail);
  if (m) {
    const items = parseListLiteral(m[3]) || [];
    const list = t(LIST_NAMES[m[1]] || m[1]);
    const one = items.length === 1;
    return t(`ev.list_${m[2]}${one ? "_one" : ""}`, { count: items.length, item: one ? baseName(items[0]) : "", list });
  }
  m = /^\[(\w+)\] ([\s\S]*?) -> ([\s\S]*)$/.exec(detail);
  if (m) {
    const [, key, before, after] = m;
    if (key === "scan_schedule") return t("ev.schedule_changed");
    const value = parseValue(after);
    const name = settingName(key);
    if (typeof value === "boolean") return t(value ? "ev.switch_on" : "ev.switch_off", { name });
    return t("ev.setting_value", { name, before: valueName(parseValue(before)), after: valueName(value) });
  }
  return detail;
}

function number(text, pattern) {
  const m = pattern.exec(text || "");
  return m ? m.slice(1) : null;
}

// What the entry says, as a sentence; the raw fields when it is not one of
// the known events.
export function sentence(entry) {
  let detail = typeof entry.detail === "string" ? entry.detail : "";
  const file = entry.source ? String(entry.source) : "";
  switch (entry.action) {
    case "Config Update":
      return configSentence(detail);
    case "Virus Detected": {
      const name = detectionName(file);
      return name ? t("ev.detected_as", { name, file }) : t("ev.detected_in", { file });
    }
    case "Virus Delete":
      return t(entry.success === false ? "ev.not_deleted_file" : "ev.deleted_file", { file });
    case "Scan Completed":
    case "Scan Stopped": {
      const n = number(
        detail,
        /^Found (\d+) viruses, scanned (\d+) files, time ([\d.]+)s(?:, (\d+) files could not be scanned)?(?:, (\d+) files skipped by the executable-files setting)?$/,
      );
      if (!n) return detail;
      return t("scan.summary", {
        count: Number(n[0]),
        judged: Number(n[1]),
        elapsed: n[2],
        unscanned: Number(n[3] || 0),
        skipped: Number(n[4] || 0),
        stopped: entry.action === "Scan Stopped" ? "true" : "false",
      });
    }
    case "File Extract":
      return t("ev.copied", { file, target: entry.target || "" });
    case "Load Engine":
      return t("ev.loaded", { file });
    case "System":
      if (detail === "Engine Initialization Complete") return t("ev.engine_ready");
      if (detail === "Driver Protection Failed to Start") return t("ev.driver_failed");
      return detail;
    case "Clean Junk": {
      const n = number(detail, /^Deleted (\d+) KB$/);
      return n ? t("ev.freed", { size: formatSize(Number(n[0]) * 1024) }) : detail;
    }
    case "Memory Boost": {
      const n = number(detail, /^Optimized (\d+) processes$/);
      return n ? t("ev.trimmed", { count: n[0] }) : detail;
    }
    case "System Repair": {
      const n = number(detail, /^Repaired (\d+) items$/);
      return n ? t("ev.repaired", { count: n[0] }) : detail;
    }
    case "Scheduled Scan":
      if (entry.success === false) return t("ev.scheduled_skipped");
      return has(`sched.kind.${detail}`) ? t("ev.scheduled_started", { kind: t(`sched.kind.${detail}`) }) : detail;
    case "Network Block":
      return [file, entry.target].filter(Boolean).join(" → ");
    default:
      break;
  }
  const parts = [];
  // A refused start or open is told in words, not by its key.
  if (entry.action === "Process Block" && (detail === "exec_refused" || detail === "open_refused")) {
    detail = t(`block.${detail}`);
  }
  for (const value of [detail, entry.source, entry.target]) {
    if (value !== null && value !== undefined && value !== "") parts.push(String(value));
  }
  if (entry.pid !== null && entry.pid !== undefined) parts.push(`PID ${entry.pid}`);
  return parts.join(" · ");
}

// The event's name for people; an operation's failure says which.
export function actionLabel(entry) {
  const key = ACTIONS[entry.action];
  if (key) return t(key);
  if (entry.success === false) return t("ev.failed");
  return String(entry.action || "");
}

export function levelLabel(level) {
  return has(`logs.level.${level}`) ? t(`logs.level.${level}`) : String(level || "");
}
