// Event log: every entry, newest first, live through updateLogs; filtered by
// level and text; cleared and exported through the back end. Entries read as
// sentences in the user's language; a click on a row shows it as stored.
import { call } from "../bridge.js";
import { actionLabel, levelLabel, sentence } from "../event_text.js";
import { onLanguage, t } from "../i18n.js";
import { loadStatus, refreshSoon } from "../state.js";
import { confirmDialog, el, reportFailure, toast } from "../ui.js";

const CAP = 1000;
let entries = []; // oldest first, as the back end keeps them
let refs = {};
const opened = new Set(); // ids whose stored form is shown
const listeners = new Set();

// Other views (the quarantine) read what the log knows about a file.
export function onLogs(listener) {
  listeners.add(listener);
}

// The newest entry of one of `actions` about `path`, or nothing.
export function lastEntryAbout(path, actions) {
  for (let i = entries.length - 1; i >= 0; i--) {
    const e = entries[i];
    if (e.source === path && actions.includes(e.action)) return e;
  }
  return null;
}

function changed() {
  for (const listener of listeners) listener();
}

function matches(entry) {
  const level = refs.level.value;
  if (level && entry.level !== level) return false;
  const needle = refs.search.value.trim().toLowerCase();
  if (!needle) return true;
  return [entry.action, entry.detail, entry.source, entry.target, entry.time_str, actionLabel(entry), sentence(entry)]
    .some((v) => typeof v === "string" && v.toLowerCase().includes(needle));
}

function rawRow(entry) {
  return el(
    "tr",
    { class: "raw", dataset: { rawOf: entry.id || "" } },
    el("td", { colspan: "4" }, el("pre", { dir: "ltr", text: JSON.stringify(entry, null, 2) })),
  );
}

function toggleRaw(entry, tr) {
  const id = entry.id || "";
  const next = tr.nextElementSibling;
  const button = tr.querySelector("button.raw-toggle");
  if (next && next.classList.contains("raw")) {
    next.remove();
    opened.delete(id);
    button.setAttribute("aria-expanded", "false");
  } else {
    tr.after(rawRow(entry));
    opened.add(id);
    button.setAttribute("aria-expanded", "true");
  }
}

function row(entry) {
  const level = String(entry.level || "");
  const text = sentence(entry);
  const toggle = el("button", {
    type: "button",
    class: "raw-toggle link",
    text: t("logs.raw"),
    "aria-expanded": "false",
    onclick: (event) => {
      event.stopPropagation();
      toggleRaw(entry, tr);
    },
  });
  const tr = el(
    "tr",
    { dataset: { id: entry.id || "", level, action: entry.action || "" }, onclick: () => toggleRaw(entry, tr) },
    el("td", { class: "time", text: entry.time_str || "" }),
    el("td", {}, el("span", { class: `badge badge-${level.toLowerCase()}`, text: levelLabel(level), title: level })),
    el("td", { class: "action", text: actionLabel(entry), title: entry.action || "" }),
    el("td", { class: "detail" }, el("div", { class: "detail-line" }, el("span", { class: "sentence", dir: "auto", text, title: text }), toggle)),
  );
  return tr;
}

// A row and, when it was opened, its stored form under it.
function entryRows(entry) {
  const tr = row(entry);
  if (!opened.has(entry.id || "")) return [tr];
  tr.querySelector("button.raw-toggle").setAttribute("aria-expanded", "true");
  return [tr, rawRow(entry)];
}

function shown() {
  return entries.filter(matches);
}

function render() {
  const list = shown();
  const rows = [];
  for (let i = list.length - 1; i >= 0; i--) rows.push(...entryRows(list[i]));
  refs.tbody.replaceChildren(...rows);
  refs.empty.hidden = list.length > 0;
  refs.table.hidden = list.length === 0;
  refs.count.textContent = t("logs.count", { count: list.length });
}

let pushedWhileLoading = null; // entries pushed while get_logs was on its way

function add(entry) {
  if (!entry || typeof entry !== "object") return;
  if (pushedWhileLoading) pushedWhileLoading.push(entry);
  entries.push(entry);
  if (entries.length > CAP) {
    entries = entries.slice(entries.length - CAP);
    render();
    changed();
    return;
  }
  changed();
  if (matches(entry)) {
    refs.tbody.prepend(row(entry));
    refs.empty.hidden = true;
    refs.table.hidden = false;
    refs.count.textContent = t("logs.count", { count: shown().length });
  }
}

function filtered() {
  return refs.level.value !== "" || refs.search.value.trim() !== "";
}

async function clear() {
  const ids = filtered() ? shown().map((e) => e.id) : null;
  const question = ids ? t("logs.confirm_clear_shown", { count: ids.length }) : t("logs.confirm_clear_all");
  if (!(await confirmDialog(question))) return;
  try {
    if (ids) await call("clear_logs", ids);
    else await call("clear_logs");
    await load();
  } catch (err) {
    reportFailure(err);
  }
}

async function exportLogs() {
  try {
    const ok = filtered() ? await call("export_logs", shown().map((e) => e.id)) : await call("export_logs");
    toast(t(ok ? "logs.exported" : "logs.export_cancelled"), ok ? "info" : "warn");
  } catch (err) {
    reportFailure(err);
  }
}

export async function load() {
  pushedWhileLoading = [];
  try {
    const list = await call("get_logs");
    const fetched = Array.isArray(list) ? list : [];
    const known = new Set(fetched.map((e) => e.id));
    const late = pushedWhileLoading.filter((e) => !known.has(e.id));
    entries = fetched.concat(late).slice(-CAP);
  } finally {
    pushedWhileLoading = null;
    render();
    changed();
  }
}

// The catalogue message of a block's notice; the same choice as the tray's.
export function blockNotice(entry) {
  const source = entry.source ?? "";
  const target = typeof entry.target === "string" ? entry.target : "";
  switch (entry.action) {
    case "File Block":
      return ["notice.file_quarantined", { file: source }];
    case "Network Block":
      return ["notice.network_stopped", { program: source, address: target }];
    case "System Block":
      return ["notice.system_restored", { what: source }];
    case "Driver Block":
      return ["notice.driver_stopped", { program: source, file: target }];
    default:
      break;
  }
  if (entry.detail === "exec_refused") return ["notice.exec_refused", { file: source }];
  if (entry.detail === "open_refused") return ["notice.open_refused", { file: source, program: target }];
  if (!target || target === source) return ["notice.program_stopped", { program: source }];
  return ["notice.program_stopped_for", { program: target, file: source }];
}

export const hooks = {
  updateLogs(entry) {
    add(entry);
    // Settings and lists changed somewhere: keep every view in step.
    if (entry && entry.action === "Config Update") refreshSoon();
    if (entry && entry.level === "BLOCK") {
      // The notice names the program stopped and the file that caused it,
      // or what was refused, quarantined or put right (as the tray's does).
      const [key, params] = blockNotice(entry);
      toast(t(key, params), "error");
      // The status view says when each protection last acted.
      loadStatus().catch(() => {});
    }
  },
};

export function initLogs() {
  const $ = (id) => document.getElementById(id);
  refs = {
    level: $("logs-level"),
    search: $("logs-search"),
    count: $("logs-count"),
    table: $("logs-table"),
    tbody: document.querySelector("#logs-table tbody"),
    empty: $("logs-empty"),
  };
  refs.level.addEventListener("change", render);
  refs.search.addEventListener("input", render);
  $("logs-clear").addEventListener("click", clear);
  $("logs-export").addEventListener("click", exportLogs);
  const relabelLevels = () => {
    for (const option of refs.level.options) if (option.value) option.textContent = levelLabel(option.value);
  };
  onLanguage(() => {
    relabelLevels();
    render();
  });
  relabelLevels();
  render();
}
