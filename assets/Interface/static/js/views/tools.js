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
  { id: "network", icon: "network", needs: ["get_traffic_list", "get_connections_list"] },
  { id: "junk", icon: "broom", needs: ["scan_system_junk", "clean_system_junk"] },
  { id: "memory", icon: "memory", needs: ["optimize_memory"] },
  { id: "startup", icon: "rocket", needs: ["get_startup_list", "manage_startup"] },
  { id: "repair", icon: "wrench", needs: REPAIR_NEEDS },
];

const SAMPLE_MS = 2000; // how often the traffic view samples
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
  if (id === "processes") loadProcesses();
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

// ---- Processes ----

const processes = { list: [] };

async function loadProcesses() {
  try {
    processes.list = (await call("get_process_list")) || [];
  } catch (err) {
    reportFailure(err);
    processes.list = [];
  }
  renderProcesses();
}

function renderProcesses() {
  const filter = refs.procFilter.value.trim().toLowerCase();
  const shown = processes.list
    .filter((p) => !filter || `${p.pid} ${p.name} ${p.path}`.toLowerCase().includes(filter))
    .sort((a, b) => a.name.localeCompare(b.name) || a.pid - b.pid);
  refs.procCount.textContent = t("proc.count", { count: shown.length });
  refs.procBody.replaceChildren(
    ...shown.map((p) =>
      el(
        "tr",
        { dataset: { pid: String(p.pid) } },
        el("td", { class: "num", text: String(p.pid) }),
        el("td", { text: p.name }),
        el("td", { class: "path", dir: "ltr", text: p.path === "None" ? "—" : p.path, title: p.path }),
        el(
          "td",
          { class: "actions" },
          el("button", {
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

const traffic = { history: [], busy: false };

export const formatRate = (bytes) => `${formatSize(bytes)}/s`;

async function sampleTraffic() {
  if (traffic.busy || document.hidden) return;
  traffic.busy = true;
  try {
    const [rows, connections] = await Promise.all([call("get_traffic_list"), call("get_connections_list")]);
    traffic.history.push({ at: Date.now(), rows: rows || [] });
    if (traffic.history.length > HISTORY) traffic.history.shift();
    renderTraffic(rows || [], connections || []);
  } catch (err) {
    clearInterval(timer);
    timer = null;
    reportFailure(err);
  } finally {
    traffic.busy = false;
  }
}

function renderTraffic(rows, connections) {
  const sorted = [...rows].sort((a, b) => b.down + b.up - (a.down + a.up) || b.conn - a.conn);
  refs.netEmpty.hidden = sorted.length > 0;
  refs.netBody.replaceChildren(
    ...sorted.map((r) =>
      el(
        "tr",
        { dataset: { pid: String(r.pid) } },
        el("td", { class: "num", text: String(r.pid) }),
        el("td", { text: r.name, title: r.path }),
        el("td", { class: "num", text: formatRate(r.down) }),
        el("td", { class: "num", text: formatRate(r.up) }),
        el("td", { class: "num", text: String(r.conn) }),
      ),
    ),
  );
  const names = new Map(rows.map((r) => [r.pid, r.name]));
  const listed = [...connections].sort((a, b) => a.pid - b.pid || a.address.localeCompare(b.address));
  refs.connBody.replaceChildren(
    ...listed.map((c) =>
      el(
        "tr",
        {},
        el("td", { class: "num", text: String(c.pid) }),
        el("td", { text: names.get(c.pid) || "" }),
        el("td", {
          dir: "ltr",
          text: c.remote_addr === 0 && c.port === 0 ? t("net.listening") : `${c.address}:${c.port}`,
        }),
      ),
    ),
  );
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

function head(...keys) {
  return el("thead", {}, el("tr", {}, ...keys.map((k) => el("th", k ? { dataset: { i18n: k } } : {}))));
}

function buildPanels(view) {
  const back = () =>
    el("button", { type: "button", class: "back", dataset: { i18n: "tools.back" }, onclick: close });

  refs.procFilter = el("input", { type: "search", id: "proc-filter", dataset: { i18nPlaceholder: "proc.filter" } });
  refs.procFilter.addEventListener("input", renderProcesses);
  refs.procCount = el("span", { class: "muted small", id: "proc-count" });
  refs.procBody = el("tbody");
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
      el("table", { class: "table", id: "proc-table" }, head("proc.col.pid", "proc.col.name", "proc.col.path", ""), refs.procBody),
    ),
  );

  refs.chart = el("canvas", { id: "net-chart", class: "chart", role: "img" });
  refs.legend = el("div", { class: "legend", id: "net-legend" });
  refs.chartEmpty = el("p", { class: "empty", dataset: { i18n: "net.quiet" } });
  refs.netBody = el("tbody");
  refs.netEmpty = el("p", { class: "empty", dataset: { i18n: "net.empty" } });
  refs.connBody = el("tbody");
  refs.panels.network = el(
    "div",
    { class: "tool-panel", id: "tool-network", hidden: true },
    el("div", { class: "section-head" }, el("h2", { dataset: { i18n: "tools.network" } }), back()),
    el("div", { class: "card chart-card" }, el("h3", { dataset: { i18n: "net.chart" } }), refs.chart, refs.chartEmpty, refs.legend),
    el("h3", { dataset: { i18n: "net.traffic" } }),
    el(
      "div",
      { class: "table-wrap" },
      el("table", { class: "table", id: "net-table" }, head("proc.col.pid", "proc.col.name", "net.col.down", "net.col.up", "net.col.conn"), refs.netBody),
    ),
    refs.netEmpty,
    el("h3", { dataset: { i18n: "net.connections" } }),
    el(
      "div",
      { class: "table-wrap" },
      el("table", { class: "table", id: "conn-table" }, head("proc.col.pid", "proc.col.name", "net.col.remote"), refs.connBody),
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
    if (current === "network") drawChart();
    if (current === "repair") rerenderRepair();
    if (MODULES[current]) MODULES[current].relabel();
  });
  // Leaving the view stops the sampling; coming back restarts it.
  document.addEventListener("zuvo:view", (event) => {
    if (event.detail !== "tools" && current) close();
  });
}
