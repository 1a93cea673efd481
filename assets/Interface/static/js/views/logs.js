// Event log: every entry, newest first, live through updateLogs; filtered by
// level and text; cleared and exported through the back end.
import { call } from "../bridge.js";
import { onLanguage, t } from "../i18n.js";
import { loadStatus, refreshSoon } from "../state.js";
import { confirmDialog, el, reportFailure, toast } from "../ui.js";

const CAP = 1000;
// What each protection's block entry means to the user.
const BLOCK_TEXTS = {
  "Process Block": "block.process",
  "Process DLL Block": "block.module",
  "File Block": "block.file",
  "Network Block": "block.network",
  "Driver Block": "block.driver",
};
let entries = []; // oldest first, as the back end keeps them
let refs = {};

function matches(entry) {
  const level = refs.level.value;
  if (level && entry.level !== level) return false;
  const needle = refs.search.value.trim().toLowerCase();
  if (!needle) return true;
  return [entry.action, entry.detail, entry.source, entry.target, entry.time_str]
    .some((v) => typeof v === "string" && v.toLowerCase().includes(needle));
}

function details(entry) {
  const parts = [];
  for (const value of [entry.detail, entry.source, entry.target]) {
    if (value !== null && value !== undefined && value !== "") parts.push(String(value));
  }
  if (entry.pid !== null && entry.pid !== undefined) parts.push(`PID ${entry.pid}`);
  return parts.join(" · ");
}

function row(entry) {
  const level = String(entry.level || "");
  return el(
    "tr",
    { dataset: { id: entry.id || "", level } },
    el("td", { class: "time", text: entry.time_str || "" }),
    el("td", {}, el("span", { class: `badge badge-${level.toLowerCase()}`, text: level })),
    el("td", { class: "action", text: entry.action || "" }),
    el("td", { class: "detail", dir: "auto", text: details(entry), title: details(entry) }),
  );
}

function shown() {
  return entries.filter(matches);
}

function render() {
  const list = shown();
  const rows = [];
  for (let i = list.length - 1; i >= 0; i--) rows.push(row(list[i]));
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
    return;
  }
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
  }
}

export const hooks = {
  updateLogs(entry) {
    add(entry);
    // Settings and lists changed somewhere: keep every view in step.
    if (entry && entry.action === "Config Update") refreshSoon();
    if (entry && entry.level === "BLOCK") {
      toast(t("block.notice", { what: t(BLOCK_TEXTS[entry.action] || "block.process"), source: entry.source ?? "" }), "error");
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
  onLanguage(render);
  render();
}
