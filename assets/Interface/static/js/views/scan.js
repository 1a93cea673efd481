// Scan: the four kinds of scan and a typed path, live progress, the results
// with their actions, and the summary the back end sends at the end.
import { call, has, onAvailability } from "../bridge.js";
import { onLanguage, pick, t } from "../i18n.js";
import { confirmDialog, el, reportFailure, requireOperations, toast } from "../ui.js";

const state = {
  running: false,
  stopping: false,
  current: "",
  deleting: "",
  summary: null, // { messages, count } from finishScan
};

let refs = {};

function setRunning(running) {
  state.running = running;
  if (!running) state.stopping = false;
  render();
}

function render() {
  const { running, stopping } = state;
  refs.view.dataset.running = running ? "true" : "false";
  refs.status.textContent = t(stopping ? "scan.stopping" : running ? "scan.running" : "scan.idle");
  refs.progress.setAttribute("aria-busy", running ? "true" : "false");
  refs.current.textContent = state.deleting ? t("scan.deleting", { path: state.deleting }) : running ? state.current : "";
  refs.summary.textContent = state.summary ? pick(state.summary.messages) : "";
  refs.summary.hidden = !state.summary || running;
  const canScan = has("trigger_scan") && has("start_scan");
  for (const button of refs.kinds) button.disabled = running || !has("trigger_scan");
  refs.pathGo.disabled = running || !has("start_scan");
  refs.pathInput.disabled = !has("start_scan");
  refs.note.hidden = canScan;
  refs.stop.disabled = !running || stopping || !has("stop_scan");
  localizeReasons(refs.tbody);
  renderResults();
}

function rows() {
  return [...refs.tbody.querySelectorAll("tr")];
}

function selectedPaths() {
  return rows()
    .filter((row) => row.querySelector("input").checked)
    .map((row) => row.dataset.path);
}

function renderResults() {
  const all = rows();
  refs.empty.hidden = all.length > 0;
  refs.table.hidden = all.length === 0;
  refs.count.textContent = all.length ? String(all.length) : "";
  const anySelected = all.some((row) => row.querySelector("input").checked);
  refs.selectAll.checked = all.length > 0 && all.every((row) => row.querySelector("input").checked);
  refs.selectAll.disabled = all.length === 0;
  requireOperations(has, ["solve_scan"], [refs.del], null);
  requireOperations(has, ["manage_named_list", "remove_virus_result"], [refs.quarantine, refs.whitelist], null);
  refs.actionsNote.hidden = has("solve_scan") && has("manage_named_list") && has("remove_virus_result");
  for (const button of [refs.del, refs.quarantine, refs.whitelist]) {
    if (!anySelected || state.running) button.disabled = true;
  }
}

function removeRows(paths) {
  const gone = new Set(paths);
  for (const row of rows()) if (gone.has(row.dataset.path)) row.remove();
  renderResults();
}

export async function startScan(method) {
  if (state.running) return;
  state.summary = null;
  refs.tbody.replaceChildren();
  setRunning(true);
  try {
    // For files and folders this waits for the picker; a cancelled picker
    // comes back as finishScan.
    await call("trigger_scan", method);
  } catch (err) {
    setRunning(false);
    reportFailure(err);
  }
}

async function scanPaths(paths) {
  if (state.running || !paths.length) return;
  state.summary = null;
  refs.tbody.replaceChildren();
  setRunning(true);
  try {
    await call("start_scan", paths);
  } catch (err) {
    setRunning(false);
    reportFailure(err);
  }
}

async function stop() {
  state.stopping = true;
  render();
  try {
    await call("stop_scan");
  } catch (err) {
    state.stopping = false;
    render();
    reportFailure(err);
  }
}

async function deleteSelected() {
  const paths = selectedPaths();
  if (!paths.length || !(await confirmDialog(t("scan.confirm_delete", { count: paths.length })))) return;
  try {
    const deleted = await call("solve_scan", paths);
    removeRows(deleted || []);
  } catch (err) {
    reportFailure(err);
  } finally {
    state.deleting = "";
    render();
  }
}

async function moveSelected(listKey) {
  const paths = selectedPaths();
  if (!paths.length) return;
  try {
    await call("manage_named_list", listKey, paths, "add");
    await call("remove_virus_result", paths);
    removeRows(paths);
  } catch (err) {
    reportFailure(err);
  }
}

// The features that moved the model's score most, as the back end sends
// them with a detection: nothing for a detection without reasons.
function reasonList(reasons) {
  const valid = (Array.isArray(reasons) ? reasons : []).filter(
    (r) => r && typeof r.feature === "string" && Number.isFinite(r.contribution),
  );
  if (!valid.length) return null;
  const items = valid.map((r) => {
    const amount = Math.abs(r.contribution).toFixed(2);
    const sign = r.contribution < 0 ? "−" : "+";
    return el(
      "li",
      {},
      el("code", { dir: "ltr", text: `${r.feature} = ${formatValue(r.value)}` }),
      " ",
      el("span", {
        class: r.contribution < 0 ? "reason-down" : "reason-up",
        dir: "ltr",
        text: `${sign}${amount}`,
        dataset: { amount, lowers: r.contribution < 0 ? "true" : "false" },
      }),
      typeof r.meaning === "string" && r.meaning ? el("span", { class: "reason-meaning", dir: "ltr", text: r.meaning }) : null,
    );
  });
  const details = el(
    "details",
    { class: "reasons" },
    el("summary", { dataset: { i18n: "scan.reasons" }, text: t("scan.reasons") }),
    el("ul", {}, items),
  );
  localizeReasons(details);
  return details;
}

function formatValue(value) {
  if (!Number.isFinite(value)) return String(value);
  return Number.isInteger(value) ? String(value) : String(Number(value.toPrecision(6)));
}

function localizeReasons(root) {
  for (const node of root.querySelectorAll("[data-amount]")) {
    const key = node.dataset.lowers === "true" ? "scan.reason.lowers" : "scan.reason.raises";
    node.title = t(key, { amount: node.dataset.amount });
  }
}

// ---- Page hooks ----

export const hooks = {
  updateScanProgress(path) {
    if (!state.running) setRunning(true);
    state.current = path;
    refs.current.textContent = path;
  },
  addVirusResult(label, path, reasons) {
    const box = el("input", { type: "checkbox", "aria-label": path, onchange: renderResults });
    const row = el(
      "tr",
      { dataset: { path } },
      el("td", { class: "check" }, box),
      el("td", { class: "label" }, el("span", { class: "badge badge-danger", text: label }), reasonList(reasons)),
      el("td", { class: "path", dir: "ltr", text: path, title: path }),
    );
    refs.tbody.append(row);
    renderResults();
  },
  finishScan(messages, count) {
    state.summary = { messages, count };
    state.current = "";
    state.deleting = "";
    setRunning(false);
  },
  updateDeleteProgress(path) {
    state.deleting = path;
    render();
  },
  triggerContextScan(paths) {
    const list = Array.isArray(paths) ? paths : [paths];
    document.dispatchEvent(new CustomEvent("zuvo:show", { detail: "scan" }));
    scanPaths(list.filter((p) => typeof p === "string" && p));
  },
};

export function initScan() {
  const $ = (id) => document.getElementById(id);
  refs = {
    view: $("view-scan"),
    kinds: [...document.querySelectorAll("#scan-kinds button")],
    pathForm: $("scan-path-form"),
    pathInput: $("scan-path"),
    pathGo: $("scan-path-go"),
    note: $("scan-note"),
    status: $("scan-state"),
    stop: $("scan-stop"),
    progress: $("scan-progress"),
    current: $("scan-current"),
    summary: $("scan-summary"),
    table: $("results-table"),
    tbody: document.querySelector("#results-table tbody"),
    empty: $("results-empty"),
    count: $("results-count"),
    selectAll: $("results-all"),
    del: $("results-delete"),
    quarantine: $("results-quarantine"),
    whitelist: $("results-whitelist"),
    actionsNote: $("results-note"),
  };
  for (const button of refs.kinds) button.addEventListener("click", () => startScan(button.dataset.method));
  refs.pathForm.addEventListener("submit", (event) => {
    event.preventDefault();
    const path = refs.pathInput.value.trim();
    if (path) scanPaths([path]);
  });
  refs.stop.addEventListener("click", stop);
  refs.selectAll.addEventListener("change", () => {
    for (const row of rows()) row.querySelector("input").checked = refs.selectAll.checked;
    renderResults();
  });
  refs.del.addEventListener("click", deleteSelected);
  refs.quarantine.addEventListener("click", () => moveSelected("quarantine"));
  refs.whitelist.addEventListener("click", () => moveSelected("white_list"));

  // A plain browser gives no full paths for dropped files: offer the typed path.
  document.addEventListener("dragover", (event) => event.preventDefault());
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    event.stopPropagation();
    document.dispatchEvent(new CustomEvent("zuvo:show", { detail: "scan" }));
    toast(t("scan.drop_hint"), "info");
    refs.pathInput.focus();
  });

  onAvailability(render);
  onLanguage(render);
  render();
}
