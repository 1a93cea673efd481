// Scan: the four kinds of scan and a typed path, live progress, the results
// with their actions, and the summary the back end sends at the end. The
// back end keeps the current (or last) job, so a reloaded page shows it
// again; other views follow the job through onScan.
import { call, has, onAvailability } from "../bridge.js";
import { onLanguage, pick, t } from "../i18n.js";
import { pickers } from "../state.js";
import {
  askPath,
  confirmDialog,
  el,
  formatDuration,
  isAbsolutePath,
  reportFailure,
  requireOperations,
  toast,
} from "../ui.js";

const POLL_MS = 1000;
// While a job runs, the page shows where it is four times a second: the
// path being scanned (it changes every 50 ms; nobody reads it faster) and,
// while no total is known, a step of the busy bar across its track (see
// .progress in main.css), both in one frame. Each frame costs the page a
// layout and a paint, taken from the very scan it shows.
const TICK_MS = 250;
const SWEEP_STEPS = 8;

const state = {
  running: false,
  stopping: false,
  current: "",
  deleting: "",
  summary: null, // { messages, count } from finishScan
  // "threats", "errors", "stopped", "clean", "cancelled" or null (nothing to say)
  outcome: null,
  missing: [], // named paths that do not exist
  job: null, // the back end's state of the current (or last) job
  jobBefore: 0, // the job number when this page last started one
  deletingRun: false,
  epoch: 0, // raised by every end, so an answer asked for before it is not taken for news
};

let refs = {};
let pollTimer = 0;
let tickTimer = 0;
let sweepStep = 0;
const listeners = new Set();

// `listener(view)` hears of every change: { running, stopping, job, outcome }.
export function onScan(listener) {
  listeners.add(listener);
  listener(scanView());
}

export function scanView() {
  return { running: state.running, stopping: state.stopping, job: state.job, outcome: state.outcome };
}

function notify() {
  const view = scanView();
  for (const listener of listeners) listener(view);
}

// What a finished job comes to, worst first.
export function outcomeOf(job) {
  if (!job || !job.job) return null;
  if (job.running) return "running";
  // A stopped scan says so first: whatever it found, it did not look at
  // everything.
  if (job.stopped) return "stopped";
  if (job.results?.length) return "threats";
  if (job.errors > 0 || job.missing?.length) return "errors";
  return "clean";
}

function setRunning(running) {
  state.running = running;
  if (!running) state.stopping = false;
  if (running) schedulePoll();
  render();
}

function ticking(running) {
  if (running === Boolean(tickTimer)) return;
  clearInterval(tickTimer);
  tickTimer = running ? setInterval(tick, TICK_MS) : 0;
}

function tick() {
  if (!state.deleting && refs.current.textContent !== state.current) {
    refs.current.textContent = state.current;
  }
  if (refs.progress.getAttribute("aria-busy") === "true") {
    sweepStep = (sweepStep + 1) % SWEEP_STEPS;
    refs.progress.style.setProperty("--sweep", String(sweepStep));
  }
}

function statsText(job) {
  if (!job || !job.job) return "";
  const elapsed = Math.max(0, job.elapsed || 0);
  const rate = elapsed >= 1 ? Math.round(job.scanned / elapsed) : job.scanned;
  let text = t("scan.stats", { files: job.scanned, rate, elapsed: formatDuration(elapsed) });
  if (job.skipped > 0) text += " · " + t("scan.skipped", { count: job.skipped });
  if (job.running && typeof job.total === "number" && job.total > 0) {
    text += " · " + t("scan.percent", { percent: percentDone(job) });
  }
  return text;
}

// Files skipped by the executable-files setting are done too.
function percentDone(job) {
  return Math.min(100, Math.floor((100 * (job.scanned + (job.skipped || 0))) / job.total));
}

function render() {
  const { running, stopping } = state;
  refs.view.dataset.running = running ? "true" : "false";
  refs.status.textContent = t(stopping ? "scan.stopping" : running ? "scan.running" : "scan.idle");
  const total = state.job?.running ? state.job.total : null;
  const known = running && typeof total === "number" && total > 0;
  refs.progress.setAttribute("aria-busy", running && !known ? "true" : "false");
  ticking(running);
  refs.progress.dataset.known = known ? "true" : "false";
  if (known) {
    const percent = percentDone(state.job);
    refs.progress.setAttribute("aria-valuenow", String(percent));
    refs.progress.style.setProperty("--percent", `${percent}%`);
  } else {
    refs.progress.removeAttribute("aria-valuenow");
  }
  refs.stats.textContent = state.job && (running || state.job.job) && !state.deletingRun ? statsText(state.job) : "";
  refs.current.textContent = state.deleting ? t("scan.deleting", { path: state.deleting }) : running ? state.current : "";

  const outcome = running ? null : state.outcome;
  refs.outcome.hidden = running || (!state.summary && !outcome);
  refs.outcome.dataset.outcome = outcome || "none";
  refs.outcomeTitle.textContent = outcome ? t(`scan.outcome.${outcome}`) : "";
  refs.outcomeTitle.hidden = !outcome;
  refs.summary.textContent = state.summary ? pick(state.summary.messages) : "";
  refs.summary.hidden = !state.summary || running;
  refs.summary.dataset.outcome = outcome || "none";
  refs.missing.hidden = running || !state.missing.length;
  refs.missing.textContent = state.missing.length ? t("scan.missing", { paths: state.missing.join(", ") }) : "";

  const canScan = has("trigger_scan") && has("start_scan");
  for (const button of refs.kinds) {
    const typed = !pickers && ["file", "path"].includes(button.dataset.method);
    button.disabled = running || !has(typed ? "start_scan" : "trigger_scan");
  }
  refs.pathGo.disabled = running || !has("start_scan");
  refs.pathInput.disabled = !has("start_scan");
  refs.note.hidden = canScan;
  refs.stop.disabled = !running || stopping || !has("stop_scan");
  localizeReasons(refs.tbody);
  renderResults();
  notify();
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
  // What a deletion left is what the list still shows: entries quarantined
  // or trusted since have left it.
  const summary = state.summary?.messages;
  if (summary?.key === "scan.delete_summary" && summary.params?.remaining !== all.length) {
    summary.params = { ...summary.params, remaining: all.length };
    refs.summary.textContent = pick(summary);
  }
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

function findRow(path) {
  return rows().find((row) => row.dataset.path === path);
}

// One detection's row; a file already in quarantine says so.
function addRow(label, path, quarantined = false, reasons = null) {
  let row = findRow(path);
  if (!row) {
    const box = el("input", { type: "checkbox", "aria-label": path, onchange: renderResults });
    row = el(
      "tr",
      { dataset: { path } },
      el("td", { class: "check" }, box),
      el("td", { class: "label" }, el("span", { class: "badge badge-danger", text: label }), reasonList(reasons)),
      el(
        "td",
        { class: "path", dir: "ltr", title: path },
        el("span", { class: "path-text", text: path }),
        el("span", { class: "badge badge-info quarantined", dataset: { i18n: "scan.in_quarantine" }, hidden: true }),
      ),
    );
    refs.tbody.append(row);
  }
  const mark = row.querySelector(".quarantined");
  mark.hidden = !quarantined;
  mark.textContent = t("scan.in_quarantine");
  row.dataset.quarantined = quarantined ? "true" : "false";
  return row;
}

function removeRows(paths) {
  const gone = new Set(paths);
  for (const row of rows()) if (gone.has(row.dataset.path)) row.remove();
  renderResults();
}

// The back end's view of the job: progress while it runs, and everything
// the page shows of it once it has ended (also after a reload).
async function refresh() {
  if (!has("get_scan_state")) return null;
  const epoch = state.epoch;
  let job;
  try {
    job = await call("get_scan_state");
  } catch {
    return null;
  }
  if (!job || (job.running && epoch !== state.epoch)) return null;
  state.job = job;
  for (const r of job.results || []) addRow(r.label, r.path, r.quarantined, r.reasons);
  if (job.running) {
    if (!state.running) setRunning(true);
    state.stopping = job.stopping;
  } else if (state.running && !state.deletingRun) {
    // The end may have come while the event stream was away.
    state.running = false;
    state.stopping = false;
  }
  render();
  if (job.running) schedulePoll();
  return job;
}

function schedulePoll() {
  clearTimeout(pollTimer);
  if (!has("get_scan_state")) return;
  pollTimer = setTimeout(() => {
    if (state.running) refresh();
  }, POLL_MS);
}

// The job just ended (or never started): show what it came to.
async function settle(count) {
  const job = await refresh();
  if (!job) {
    state.outcome = count > 0 ? "threats" : "clean";
  } else if (job.job > state.jobBefore && !job.running) {
    state.outcome = outcomeOf(job);
    state.missing = job.missing || [];
  } else {
    state.outcome = "cancelled"; // a picker closed without a choice
  }
  render();
}

function clearForNewJob() {
  state.summary = null;
  state.outcome = null;
  state.missing = [];
  state.jobBefore = state.job?.job || 0;
  refs.tbody.replaceChildren();
}

export async function startScan(method) {
  if (state.running) return;
  if (!pickers && (method === "file" || method === "path")) {
    const path = await askPath(t(method === "file" ? "path.ask_file" : "path.ask_folder"));
    if (path) scanPaths([path]);
    return;
  }
  clearForNewJob();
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
  clearForNewJob();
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
  state.deletingRun = true;
  try {
    const deleted = await call("solve_scan", paths);
    removeRows(deleted || []);
  } catch (err) {
    reportFailure(err);
  } finally {
    state.deletingRun = false;
    state.deleting = "";
    render();
  }
}

async function moveSelected(listKey) {
  const paths = selectedPaths();
  if (!paths.length) return;
  // Every one of them was found to be a threat: trusting them is asked.
  if (listKey === "white_list" && !(await confirmDialog(t("lists.confirm_trust", { count: paths.length })))) return;
  try {
    await call("manage_named_list", listKey, paths, "add");
    await call("remove_virus_result", paths);
    removeRows(paths);
    toast(t(`lists.added.${listKey}`, { count: paths.length }), "info");
  } catch (err) {
    reportFailure(err);
  }
}

// Why a file was detected, as the back end sends it with a detection: what
// the file can do (a message key and its values), the rules that matched,
// then the features that moved the model's score most. Nothing for a
// detection without reasons.
function reasonList(reasons) {
  const all = Array.isArray(reasons) ? reasons : [];
  const said = all.filter((r) => r && typeof r.key === "string" && r.key && r.params && typeof r.params === "object");
  const features = all.filter((r) => r && typeof r.feature === "string" && Number.isFinite(r.contribution));
  if (!said.length && !features.length) return null;
  const items = said.map((r) => {
    const params = {};
    for (const [name, value] of Object.entries(r.params)) {
      if (typeof value === "string" || Number.isFinite(value)) params[name] = String(value);
    }
    return el(
      "li",
      { class: "reason-said" },
      el("span", { class: "reason-text", dataset: { reasonKey: r.key, reasonParams: JSON.stringify(params) }, text: t(r.key, params) }),
      Number.isFinite(r.contribution) ? " " : null,
      Number.isFinite(r.contribution) ? raise(r.contribution) : null,
    );
  });
  for (const r of features) {
    items.push(
      el(
        "li",
        {},
        el("code", { dir: "ltr", text: `${r.feature} = ${formatValue(r.value)}` }),
        " ",
        raise(r.contribution),
        typeof r.meaning === "string" && r.meaning ? el("span", { class: "reason-meaning", dir: "ltr", text: r.meaning }) : null,
      ),
    );
  }
  const details = el(
    "details",
    { class: "reasons" },
    el("summary", { dataset: { i18n: "scan.reasons" }, text: t("scan.reasons") }),
    el("ul", {}, items),
  );
  localizeReasons(details);
  return details;
}

function raise(contribution) {
  const amount = Math.abs(contribution).toFixed(2);
  const sign = contribution < 0 ? "−" : "+";
  return el("span", {
    class: contribution < 0 ? "reason-down" : "reason-up",
    dir: "ltr",
    text: `${sign}${amount}`,
    dataset: { amount, lowers: contribution < 0 ? "true" : "false" },
  });
}

function formatValue(value) {
  if (!Number.isFinite(value)) return String(value);
  return Number.isInteger(value) ? String(value) : String(Number(value.toPrecision(6)));
}

function localizeReasons(root) {
  for (const node of root.querySelectorAll("[data-reason-key]")) {
    let params = {};
    try {
      params = JSON.parse(node.dataset.reasonParams || "{}");
    } catch {
      params = {};
    }
    node.textContent = t(node.dataset.reasonKey, params);
  }
  for (const node of root.querySelectorAll("[data-amount]")) {
    const key = node.dataset.lowers === "true" ? "scan.reason.lowers" : "scan.reason.raises";
    node.title = t(key, { amount: node.dataset.amount });
  }
}

// ---- Page hooks ----

export const hooks = {
  updateScanProgress(path) {
    if (!state.running) setRunning(true);
    state.current = path; // shown at the next tick
  },
  addVirusResult(label, path, reasons) {
    addRow(label, path, false, reasons);
    renderResults();
  },
  finishScan(messages, count) {
    state.epoch += 1;
    state.summary = { messages, count };
    state.current = "";
    state.deleting = "";
    if (state.deletingRun) {
      // The answer to a deletion: what is left.
      state.outcome = count > 0 ? "threats" : "clean";
      state.missing = [];
      setRunning(false);
      return;
    }
    state.outcome = null;
    setRunning(false);
    settle(count);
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

export async function initScan() {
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
    stats: $("scan-stats"),
    current: $("scan-current"),
    outcome: $("scan-outcome"),
    outcomeTitle: $("scan-outcome-title"),
    summary: $("scan-summary"),
    missing: $("scan-missing"),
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
    if (!path) return;
    if (!isAbsolutePath(path)) {
      toast(t("path.not_absolute"), "warn");
      refs.pathInput.focus();
      return;
    }
    scanPaths([path]);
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

  // The job the back end holds (one running, or the last one) comes back.
  const job = await refresh();
  if (job && job.job && !job.running) {
    state.jobBefore = job.job;
    state.outcome = outcomeOf(job);
    state.missing = job.missing || [];
    if (job.summary) state.summary = { messages: job.summary, count: job.results.length };
    render();
  }
}
