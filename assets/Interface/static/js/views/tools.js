// Tools: the system tools this version offers open in a panel of their own
// (processes; network connections and traffic); the others stay
// placeholders until the back end offers them. Nothing here pretends to work.
import { call, has, onAvailability } from "../bridge.js";
import { applyTexts, onLanguage, t } from "../i18n.js";
import { confirmDialog, el, formatSize, reportFailure, toast } from "../ui.js";
import { icon } from "../icons.js";
import { closeRepair, initRepair, openRepair, REPAIR_NEEDS, rerenderRepair } from "./tools_repair.js";
import * as junk from "./tools_junk.js";
import * as memory from "./tools_memory.js";
import * as startup from "./tools_startup.js";

// Tools whose panel lives in a module of its own.
const MODULES = { junk, memory, startup };

// Page hooks of the tool panels.
export const hooks = { addJunkItems: junk.addJunkItems, memoryOptimized: memory.memoryOptimized };

const TOOLS = [
  { id: "processes", icon: "cpu", needs: ["get_process_list", "kill_process"] },
  { id: "network", icon: "network", needs: ["get_traffic_list", "get_socket_list"] },
  { id: "junk", icon: "broom", needs: ["scan_system_junk", "clean_system_junk"] },
  { id: "memory", icon: "memory", needs: ["optimize_memory"] },
  { id: "startup", icon: "rocket", needs: ["get_startup_list", "manage_startup"] },
  { id: "repair", icon: "wrench", needs: REPAIR_NEEDS },
];

const SAMPLE_MS = 2000; // how often the traffic view samples
const PROCESS_MS = 3000; // how often the process view looks again (processor use)
const HISTORY = 60; // samples kept for the chart
const CHART_LINES = 5; // busiest processes drawn

let refs = {};
let current = null; // the open tool's id
let timer = null;

const offered = (tool) => tool.needs && tool.needs.every((name) => has(name));

function renderGrid() {
  for (const tool of TOOLS) {
    const button = refs.grid.querySelector(`[data-tool=${tool.id}] button`);
    const ok = offered(tool);
    button.disabled = !ok;
    button.dataset.i18n = ok ? "tools.open" : "tools.soon";
    button.textContent = t(button.dataset.i18n);
  }
}

function open(id) {
  current = id;
  refs.grid.hidden = true;
  refs.lead.hidden = true;
  for (const [key, panel] of Object.entries(refs.panels)) panel.hidden = key !== id;
  clearInterval(timer);
  timer = null;
  if (id === "processes") {
    loadProcesses();
    timer = setInterval(() => document.hidden || loadProcesses(), PROCESS_MS);
  }
  if (id === "repair") openRepair();
  if (MODULES[id]) MODULES[id].open();
  if (id === "network") {
    traffic.history = [];
    sampleTraffic();
    timer = setInterval(sampleTraffic, SAMPLE_MS);
  }
}

function close() {
  current = null;
  clearInterval(timer);
  timer = null;
  refs.grid.hidden = false;
  refs.lead.hidden = false;
  for (const panel of Object.values(refs.panels)) panel.hidden = true;
  closeRepair();
}

// ---- Sorting ----

// Headers that sort their table: a click sorts by the column, a second click
// reverses the order. Numbers start with the largest.
function sortHead(columns, sort, rerender) {
  return el(
    "thead",
    {},
    el(
      "tr",
      {},
      ...columns.map((c) => {
        if (!c.key) return el("th", c.title ? { dataset: { i18n: c.title } } : {});
        const choose = () => {
          if (sort.key === c.key) sort.dir = -sort.dir;
          else Object.assign(sort, { key: c.key, dir: c.num ? -1 : 1 });
          rerender();
        };
        return el(
          "th",
          { class: c.num ? "num" : "", dataset: { sort: c.key }, "aria-sort": "none" },
          el("button", { type: "button", class: "sort", dataset: { i18n: c.title }, onclick: choose }),
        );
      }),
    ),
  );
}

function markSort(table, sort) {
  for (const th of table.querySelectorAll("th[data-sort]")) {
    const on = th.dataset.sort === sort.key;
    th.setAttribute("aria-sort", on ? (sort.dir > 0 ? "ascending" : "descending") : "none");
  }
}

function compareBy(sort) {
  return (a, b) => {
    const x = a[sort.key];
    const y = b[sort.key];
    const order =
      typeof x === "number" || typeof y === "number"
        ? (x ?? -1) - (y ?? -1)
        : String(x ?? "").localeCompare(String(y ?? ""), undefined, { numeric: true });
    return order * sort.dir || a.pid - b.pid;
  };
}

// ---- Processes ----

const processes = { list: [], sort: { key: "name", dir: 1 } };

async function loadProcesses() {
  try {
    processes.list = (await call("get_process_list")) || [];
  } catch (err) {
    clearInterval(timer);
    timer = null;
    reportFailure(err);
    processes.list = [];
  }
  if (current === "processes") renderProcesses();
}

const formatCpu = (cpu) => (typeof cpu === "number" ? `${cpu.toFixed(1)} %` : "—");

function renderProcesses() {
  const filter = refs.procFilter.value.trim().toLowerCase();
  const shown = processes.list
    .filter((p) => !filter || `${p.pid} ${p.name} ${p.path}`.toLowerCase().includes(filter))
    .sort(compareBy(processes.sort));
  markSort(refs.procTable, processes.sort);
  refs.procCount.textContent = t("proc.count", { count: shown.length });
  refs.procBody.replaceChildren(
    ...shown.map((p) =>
      el(
        "tr",
        { dataset: { pid: String(p.pid) } },
        el("td", { class: "num", text: String(p.pid) }),
        el("td", { text: p.name, title: p.name }),
        el("td", { class: "num cpu", text: formatCpu(p.cpu) }),
        el("td", { class: "num memory", text: typeof p.memory === "number" ? formatSize(p.memory) : "—" }),
        el("td", { class: "path", dir: "ltr", text: p.path === "None" ? "—" : p.path, title: p.path }),
        el(
          "td",
          { class: "actions" },
          // The system's first process and our own cannot be ended: the back
          // end refuses them, so nothing offers it.
          p.can_end === false
            ? el("span", { class: "muted small", text: t("proc.protected"), title: t("proc.protected.why") })
            : el("button", {
                type: "button",
                class: "danger small-button",
                text: t("proc.end"),
                "aria-label": `${t("proc.end")} ${p.name} (${p.pid})`,
                onclick: () => endProcess(p),
              }),
        ),
      ),
    ),
  );
}

async function endProcess(p) {
  if (!(await confirmDialog(t("proc.confirm_end", { name: p.name, pid: p.pid })))) return;
  try {
    const ended = await call("kill_process", p.pid);
    toast(t(ended ? "proc.ended" : "proc.not_ended", { name: p.name }), ended ? "info" : "warn");
  } catch (err) {
    reportFailure(err);
  }
  // The system needs a moment to take the process off its list.
  setTimeout(loadProcesses, 300);
}

// ---- Network ----

const traffic = {
  history: [],
  busy: false,
  rows: [],
  sockets: [],
  sort: { key: "total", dir: -1 },
  connSort: { key: "pid", dir: 1 },
};

export const formatRate = (bytes) => `${formatSize(bytes)}/s`;

async function sampleTraffic() {
  if (traffic.busy || document.hidden) return;
  traffic.busy = true;
  try {
    const [rows, sockets] = await Promise.all([call("get_traffic_list"), call("get_socket_list")]);
    traffic.history.push({ at: Date.now(), rows: rows || [] });
    if (traffic.history.length > HISTORY) traffic.history.shift();
    traffic.rows = rows || [];
    traffic.sockets = sockets || [];
    renderTraffic();
  } catch (err) {
    clearInterval(timer);
    timer = null;
    reportFailure(err);
  } finally {
    traffic.busy = false;
  }
}

// Sockets the system names no owner for belong to processes this user may
// not look into: they are one row, not one per socket.
const hiddenOwner = (pid) => pid === 0;

const STATES = new Set(["listen", "established", "syn_sent", "syn_received", "fin_wait1", "fin_wait2", "close_wait", "closing", "last_ack", "time_wait", "closed"]);
const stateText = (state) => (STATES.has(state) ? t(`net.state.${state}`) : state || "—");

function renderTraffic() {
  const rows = (traffic.rows || []).map((r) => ({ ...r, total: r.down + r.up, name: hiddenOwner(r.pid) ? t("net.hidden_owner") : r.name }));
  const sorted = rows.sort(compareBy(traffic.sort));
  markSort(refs.netTable, traffic.sort);
  refs.netEmpty.hidden = sorted.length > 0;
  refs.netBody.replaceChildren(
    ...sorted.map((r) =>
      el(
        "tr",
        { dataset: { pid: String(r.pid) }, class: hiddenOwner(r.pid) ? "hidden-owner" : "" },
        el("td", { class: "num", text: hiddenOwner(r.pid) ? "—" : String(r.pid) }),
        el("td", { text: r.name, title: r.path }),
        el("td", { class: "num", text: formatRate(r.down) }),
        el("td", { class: "num", text: formatRate(r.up) }),
        el("td", { class: "num", text: String(r.conn) }),
      ),
    ),
  );

  const names = new Map((traffic.rows || []).map((r) => [r.pid, r.name]));
  const hidden = traffic.sockets.filter((c) => hiddenOwner(c.pid));
  const listed = traffic.sockets
    .filter((c) => !hiddenOwner(c.pid))
    .map((c) => ({
      ...c,
      name: names.get(c.pid) || "",
      local: `${c.local_address}:${c.local_port}`,
      remote: c.state === "listen" ? "" : `${c.remote_address}:${c.remote_port}`,
      state_text: stateText(c.state),
    }))
    .sort(compareBy(traffic.connSort));
  markSort(refs.connTable, traffic.connSort);
  const socketRows = listed.map((c) =>
    el(
      "tr",
      { dataset: { pid: String(c.pid), state: c.state } },
      el("td", { class: "num", text: String(c.pid) }),
      el("td", { text: c.name, title: c.name }),
      el("td", { dir: "ltr", class: "local", text: c.local }),
      el("td", { class: "num port", text: String(c.local_port) }),
      el("td", { dir: "ltr", class: "remote", text: c.remote || "—" }),
      el("td", { class: "state", text: c.state_text }),
    ),
  );
  if (hidden.length) {
    socketRows.push(
      el(
        "tr",
        { class: "hidden-owner", dataset: { pid: "hidden" } },
        el("td", { class: "num", text: "—" }),
        el("td", { colspan: "5", text: t("net.hidden_sockets", { count: hidden.length }), title: t("net.hidden_why") }),
      ),
    );
  }
  refs.connBody.replaceChildren(...socketRows);
  drawChart();
}

function chartColors() {
  const style = getComputedStyle(document.documentElement);
  const v = (name) => style.getPropertyValue(name).trim();
  return {
    text: v("--muted"),
    grid: v("--border"),
    lines: [v("--accent"), v("--ok"), v("--warn"), v("--danger"), v("--text")],
  };
}

// One line per busy process: its download and upload rate added together,
// over the samples kept.
function drawChart() {
  const canvas = refs.chart;
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  if (!width || !height) return;
  canvas.width = width * ratio;
  canvas.height = height * ratio;
  const ctx = canvas.getContext("2d");
  ctx.scale(ratio, ratio);
  ctx.clearRect(0, 0, width, height);

  const totals = new Map();
  for (const sample of traffic.history) {
    for (const r of sample.rows) {
      const entry = totals.get(r.pid) || { name: r.name, sum: 0 };
      entry.sum += r.down + r.up;
      totals.set(r.pid, entry);
    }
  }
  const busiest = [...totals.entries()]
    .filter(([, e]) => e.sum > 0)
    .sort((a, b) => b[1].sum - a[1].sum)
    .slice(0, CHART_LINES);
  const series = busiest.map(([pid]) =>
    traffic.history.map((s) => {
      const r = s.rows.find((x) => x.pid === pid);
      return r ? r.down + r.up : 0;
    }),
  );
  const top = Math.max(1024, ...series.flat());
  const colors = chartColors();
  const left = 70;
  const plotW = width - left - 8;
  const plotH = height - 16;

  ctx.font = "11px system-ui, sans-serif";
  ctx.fillStyle = colors.text;
  ctx.strokeStyle = colors.grid;
  ctx.lineWidth = 1;
  for (let i = 0; i <= 4; i++) {
    const y = 8 + (plotH * i) / 4;
    ctx.beginPath();
    ctx.moveTo(left, y);
    ctx.lineTo(left + plotW, y);
    ctx.stroke();
    ctx.fillText(formatRate((top * (4 - i)) / 4), 4, y + 4);
  }
  const step = plotW / Math.max(1, HISTORY - 1);
  series.forEach((values, index) => {
    ctx.strokeStyle = colors.lines[index % colors.lines.length];
    ctx.lineWidth = 2;
    ctx.beginPath();
    const offset = HISTORY - values.length;
    values.forEach((value, i) => {
      const x = left + (offset + i) * step;
      const y = 8 + plotH - (value / top) * plotH;
      if (i === 0) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
    });
    ctx.stroke();
  });
  refs.legend.replaceChildren(
    ...busiest.map(([pid, e], index) => {
      // Set through the style object: the page's policy refuses style attributes.
      const swatch = el("span", { class: "swatch" });
      swatch.style.backgroundColor = colors.lines[index % colors.lines.length];
      return el("span", { class: "legend-item" }, swatch, `${e.name} (${pid})`);
    }),
  );
  refs.chart.setAttribute("aria-label", t("net.chart"));
  refs.chartEmpty.hidden = busiest.length > 0;
}

// ---- Building ----

function buildPanels(view) {
  const back = () =>
    el("button", { type: "button", class: "back", dataset: { i18n: "tools.back" }, onclick: close });

  refs.procFilter = el("input", { type: "search", id: "proc-filter", dataset: { i18nPlaceholder: "proc.filter" } });
  refs.procFilter.addEventListener("input", renderProcesses);
  refs.procCount = el("span", { class: "muted small", id: "proc-count" });
  refs.procBody = el("tbody");
  const procColumns = [
    { key: "pid", title: "proc.col.pid", num: true },
    { key: "name", title: "proc.col.name" },
    { key: "cpu", title: "proc.col.cpu", num: true },
    { key: "memory", title: "proc.col.memory", num: true },
    { key: "path", title: "proc.col.path" },
    {},
  ];
  refs.procTable = el("table", { class: "table", id: "proc-table" }, sortHead(procColumns, processes.sort, renderProcesses), refs.procBody);
  refs.panels.processes = el(
    "div",
    { class: "tool-panel", id: "tool-processes", hidden: true },
    el("div", { class: "section-head" }, el("h2", { dataset: { i18n: "tools.processes" } }), back()),
    el(
      "div",
      { class: "toolbar" },
      refs.procFilter,
      refs.procCount,
      el("span", { class: "spacer" }),
      el("button", { type: "button", id: "proc-refresh", dataset: { i18n: "proc.refresh" }, onclick: loadProcesses }),
    ),
    el(
      "div",
      { class: "table-wrap" },
      refs.procTable,
    ),
  );

  refs.chart = el("canvas", { id: "net-chart", class: "chart", role: "img" });
  refs.legend = el("div", { class: "legend", id: "net-legend" });
  refs.chartEmpty = el("p", { class: "empty", dataset: { i18n: "net.quiet" } });
  refs.netBody = el("tbody");
  refs.netEmpty = el("p", { class: "empty", dataset: { i18n: "net.empty" } });
  refs.connBody = el("tbody");
  // The rates are every read and write of the process, files and pipes as
  // well as sockets: the columns say so.
  const netColumns = [
    { key: "pid", title: "proc.col.pid", num: true },
    { key: "name", title: "proc.col.name" },
    { key: "down", title: "net.col.read_all", num: true },
    { key: "up", title: "net.col.write_all", num: true },
    { key: "conn", title: "net.col.conn", num: true },
  ];
  refs.netTable = el("table", { class: "table", id: "net-table" }, sortHead(netColumns, traffic.sort, renderTraffic), refs.netBody);
  const connColumns = [
    { key: "pid", title: "proc.col.pid", num: true },
    { key: "name", title: "proc.col.name" },
    { key: "local", title: "net.col.local" },
    { key: "local_port", title: "net.col.port", num: true },
    { key: "remote", title: "net.col.remote" },
    { key: "state_text", title: "net.col.state" },
  ];
  refs.connTable = el("table", { class: "table", id: "conn-table" }, sortHead(connColumns, traffic.connSort, renderTraffic), refs.connBody);
  refs.panels.network = el(
    "div",
    { class: "tool-panel", id: "tool-network", hidden: true },
    el("div", { class: "section-head" }, el("h2", { dataset: { i18n: "tools.network" } }), back()),
    el("div", { class: "card chart-card" }, el("h3", { dataset: { i18n: "net.chart" } }), refs.chart, refs.chartEmpty, refs.legend),
    el("h3", { dataset: { i18n: "net.traffic" } }),
    el("p", { class: "muted small", dataset: { i18n: "net.traffic.note" } }),
    el(
      "div",
      { class: "table-wrap" },
      refs.netTable,
    ),
    refs.netEmpty,
    el("h3", { dataset: { i18n: "net.connections" } }),
    el(
      "div",
      { class: "table-wrap" },
      refs.connTable,
    ),
  );
  refs.panels.repair = document.getElementById("tool-repair");
  initRepair(close);
  for (const [id, module] of Object.entries(MODULES)) refs.panels[id] = module.build(back);
  view.append(...Object.values(refs.panels));
  for (const panel of Object.values(refs.panels)) applyTexts(panel);
}

export function initTools() {
  const view = document.getElementById("view-tools");
  refs = { grid: document.getElementById("tools-grid"), lead: view.querySelector(".lead"), panels: {} };
  refs.grid.replaceChildren(
    ...TOOLS.map(({ id, icon: name }) =>
      el(
        "div",
        { class: "card tool", dataset: { tool: id } },
        icon(name, "tool-icon"),
        el("h3", { dataset: { i18n: `tools.${id}` } }),
        el("p", { class: "muted", dataset: { i18n: `tools.${id}.desc` } }),
        el("button", { type: "button", disabled: true, dataset: { i18n: "tools.soon" }, onclick: () => open(id) }),
      ),
    ),
  );
  applyTexts(refs.grid);
  buildPanels(view);
  renderGrid();
  onAvailability(() => {
    renderGrid();
    const tool = TOOLS.find((x) => x.id === current);
    if (tool && !offered(tool)) close();
  });
  onLanguage(() => {
    renderGrid();
    if (current === "processes") renderProcesses();
    if (current === "network") renderTraffic();
    if (current === "repair") rerenderRepair();
    if (MODULES[current]) MODULES[current].relabel();
  });
  // Leaving the view stops the sampling; coming back restarts it.
  document.addEventListener("zuvo:view", (event) => {
    if (event.detail !== "tools" && current) close();
  });
}
