// Status: how protected the computer is, the protection switches, the first
// start's setup, the last scan (or the running one) and the engine's state,
// and a quick way to a smart scan.
import { call, has } from "../bridge.js";
import { onLanguage, t } from "../i18n.js";
import { available, config, loadStatus, onConfig, PROTECTION_SWITCHES, status, switchRow, update } from "../state.js";
import { el, formatDuration, formatTime, reportFailure, toast } from "../ui.js";
import { onScan } from "./scan.js";
import { sentence } from "../event_text.js";

// What the first start recommends: the protections this build has, and
// the rules that find known samples. Cloud analysis is asked apart.
const RECOMMENDED = [...PROTECTION_SWITCHES, "extension_switch"];

function setupRow(key, checked, description) {
  const id = `setup-${key}`;
  return el(
    "div",
    { class: "switch-row" },
    el(
      "label",
      { class: "switch-text", for: id },
      el("span", { class: "switch-name", text: t(`sw.${key}`) }),
      el("span", { class: "switch-desc", id: `${id}-desc`, text: description }),
    ),
    el("input", {
      type: "checkbox",
      role: "switch",
      class: "switch",
      id,
      // Not data-key: these are choices, not the live switches of the view.
      dataset: { setupKey: key },
      checked,
      "aria-describedby": `${id}-desc`,
    }),
  );
}

function initSetup() {
  const form = document.getElementById("setup");
  const recommended = document.getElementById("setup-recommended");
  const optional = document.getElementById("setup-optional");
  let built = false;

  // Built once when shown, so a language change keeps the user's ticks.
  function build() {
    const keep = new Map([...form.querySelectorAll("input[data-setup-key]")].map((i) => [i.dataset.setupKey, i.checked]));
    const keys = RECOMMENDED.filter(available);
    recommended.replaceChildren(...keys.map((key) => setupRow(key, keep.get(key) ?? true, t(`setup.${key}`))));
    const host = config.api_host || "";
    optional.replaceChildren(
      setupRow("cloud_switch", keep.get("cloud_switch") ?? false, t("setup.cloud_switch", { host })),
    );
    built = true;
  }

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    const save = document.getElementById("setup-save");
    save.disabled = true;
    try {
      const refused = [];
      for (const input of form.querySelectorAll("input[data-setup-key]")) {
        const key = input.dataset.setupKey;
        const kept = await update(key, input.checked);
        if (kept !== input.checked) refused.push(t(`sw.${key}`));
      }
      await update("first_launch", false);
      if (refused.length) toast(t("setup.refused", { names: refused.join(", ") }), "warn");
    } catch (err) {
      reportFailure(err);
    } finally {
      save.disabled = false;
    }
  });

  return function render() {
    form.hidden = config.first_launch !== true;
    if (!form.hidden) build();
    else if (built) built = false;
  };
}

// Without any tray on the desktop nothing would bring a hidden window back:
// the status view says so and the close button minimises (the back end's
// hide_window does the same).
async function showTrayState() {
  if (!has("get_tray_state")) return;
  let state;
  try {
    state = await call("get_tray_state");
  } catch {
    return;
  }
  const noTray = Boolean(state) && state.shown === false;
  document.getElementById("tray-state").hidden = !noTray;
  const close = document.getElementById("btn-hide");
  close.dataset.i18nLabel = noTray ? "win.minimize_no_tray" : "win.hide";
  close.setAttribute("aria-label", t(close.dataset.i18nLabel));
  close.title = t(close.dataset.i18nLabel);
}

export function initStatus({ startScan }) {
  // The tray's registration answers a moment after start.
  showTrayState();
  setTimeout(showTrayState, 3000);
  const grid = document.getElementById("status-switches");
  grid.replaceChildren(...PROTECTION_SWITCHES.map(switchRow));
  const renderSetup = initSetup();

  const quick = document.getElementById("hero-scan");
  quick.addEventListener("click", () => startScan("smart"));
  document
    .getElementById("status-scan-show")
    .addEventListener("click", () => document.dispatchEvent(new CustomEvent("zuvo:show", { detail: "scan" })));

  // The last scan of an earlier session, from the event log.
  let logged = null;
  if (has("get_logs")) {
    call("get_logs")
      .then((entries) => {
        const last = (entries || [])
          .filter((e) => e && (e.action === "Scan Completed" || e.action === "Scan Stopped"))
          .pop();
        if (last) logged = last;
        renderScan();
      })
      .catch(() => {});
  }

  let scan = { running: false, job: null, outcome: null };
  function renderScan() {
    const line = document.getElementById("status-scan");
    const text = document.getElementById("status-scan-text");
    const job = scan.job;
    let outcome = "none";
    let words = t("status.scan_never");
    if (scan.running && job) {
      outcome = "running";
      const elapsed = Math.max(0, job.elapsed || 0);
      const rate = elapsed >= 1 ? Math.round(job.scanned / elapsed) : job.scanned;
      words = t(scan.stopping ? "scan.stopping" : "status.scan_running", {
        files: job.scanned,
        rate,
        elapsed: formatDuration(elapsed),
      });
    } else if (scan.running) {
      outcome = "running";
      words = t("scan.running");
    } else if (job && job.job && scan.outcome && scan.outcome !== "cancelled") {
      outcome = scan.outcome;
      words = t("status.scan_last", { time: formatTime(job.finished), outcome: t(`scan.outcome.${outcome}`) });
    } else if (logged) {
      outcome = "logged";
      // In the page's language, whatever language the log keeps.
      words = t("status.scan_last", { time: formatTime(logged.timestamp), outcome: sentence(logged) });
    }
    line.dataset.outcome = outcome;
    text.textContent = words;
  }
  onScan((view) => {
    scan = view;
    renderScan();
  });

  function renderEngine() {
    const engine = status.engine || {};
    const line = document.getElementById("status-engine");
    const text = document.getElementById("status-engine-text");
    line.dataset.state = engine.state || "waiting";
    if (engine.state === "ready" || (engine.state === "unavailable" && (engine.model?.length || engine.rules?.length))) {
      const parts = [
        t(engine.model?.length ? "status.engine_model" : "status.engine_no_model"),
        t("status.engine_rules", { count: engine.rules?.length || 0 }),
      ];
      if (config.extension_switch !== true) parts.push(t("status.engine_rules_off"));
      text.textContent = `${t("status.engine")}: ${parts.join(" · ")}`;
    } else if (engine.state === "unavailable") {
      text.textContent = `${t("status.engine")}: ${(engine.problems || []).join("; ")}`;
    } else {
      text.textContent = `${t("status.engine")}: ${t("status.engine_loading")}`;
    }
  }

  // How a protection runs is known only once its switch's change has
  // started or stopped it: ask again after each change.
  let switches = PROTECTION_SWITCHES.map((key) => config[key]).join();
  onConfig(() => {
    const now = PROTECTION_SWITCHES.map((key) => config[key]).join();
    if (now === switches) return;
    switches = now;
    loadStatus().catch(() => {});
  });

  function render() {
    // Only protections this build has count: a switch left on in the
    // configuration for one it lacks protects nothing.
    const present = PROTECTION_SWITCHES.filter(available);
    const on = present.filter((key) => config[key] === true).length;
    const total = present.length;
    const level = on === 0 ? "off" : on === total ? "full" : "partial";
    document.getElementById("hero").dataset.level = level;
    document.getElementById("hero-title").textContent = t(
      level === "full" ? "status.protected" : level === "off" ? "status.unprotected" : "status.partial",
    );
    document.getElementById("hero-count").textContent =
      total === 0 ? t("common.unavailable") : t("status.count", { on, total });
    const engine = document.getElementById("engine-state");
    engine.hidden = status.engine?.state !== "unavailable";
    engine.textContent = engine.hidden ? "" : t("status.engine_unavailable");
    engine.title = (status.engine?.problems || []).join("\n");
    document.getElementById("status-version").textContent = t("status.version", { version: config.version ?? "" });
    renderSetup();
    renderEngine();
    renderScan();
    quick.disabled = !has("trigger_scan") || scan.running;
    quick.title = !has("trigger_scan") ? t("common.unavailable") : "";
  }
  onScan(() => {
    quick.disabled = !has("trigger_scan") || scan.running;
  });
  onConfig(render);
  onLanguage(render);
  render();
}
