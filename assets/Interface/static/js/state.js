// The configuration as the page last saw it, and the switches bound to its
// keys. A switch asks the back end for the change and then shows the value
// in effect; a change the back end rolls back arrives as revertSwitch.
import { call, has } from "./bridge.js";
import { onLanguage, t } from "./i18n.js";
import { el, formatTime, reportFailure, toast } from "./ui.js";

export const PROTECTION_SWITCHES = [
  "process_switch",
  "document_switch",
  "system_switch",
  "driver_switch",
  "network_switch",
];

export let config = {};
// The settings the organisation locked: shown, not changeable here.
export let managed = new Set();
// What the back end says of itself: which protections this build has, when
// each last acted, and how far the detection engines got.
export let status = { protections: {}, last_block: {}, engine: { state: "waiting", problems: [] } };
const inputs = new Map(); // key -> checkbox inputs showing it
const configListeners = new Set();

export function onConfig(listener) {
  configListeners.add(listener);
}

function notify() {
  for (const listener of configListeners) listener(config);
}

// Changes this page has sent and not yet heard back about. A full read that
// overlaps one may carry the value from before it: such a read is dropped
// and made again once the changes have been answered, so a quick second
// choice is never shown undone for a moment.
let changesInFlight = 0;
let changesSent = 0;

export async function loadConfig() {
  const sentBefore = changesSent;
  const read = (await call("get_config")) || {};
  const locked = has("get_managed_settings") ? (await call("get_managed_settings")) || [] : [];
  if (changesInFlight > 0 || changesSent !== sentBefore) {
    refreshSoon();
    return config;
  }
  config = read;
  managed = new Set(locked);
  renderSwitches();
  notify();
  return config;
}

// A protection this build does not have cannot be switched on.
export function available(key) {
  return status.protections[key] !== false;
}

// The switch rows' own texts that are not data-i18n (the last block time).
onLanguage(() => renderSwitches());

let statusTimer = 0;
export async function loadStatus() {
  if (!has("get_status")) return status;
  status = (await call("get_status")) || status;
  renderSwitches();
  notify();
  // Until the engines have settled, look again now and then.
  clearTimeout(statusTimer);
  if (["waiting", "loading"].includes(status.engine?.state)) {
    statusTimer = setTimeout(() => loadStatus().catch(() => {}), 1000);
  }
  return status;
}

// Whether the back end can show the system's file and folder pickers; an
// empty answer from one is then the user's cancel. Without them the page
// asks for paths itself.
export let pickers = true;
export async function loadPickers() {
  if (has("has_pickers")) pickers = (await call("has_pickers")) !== false;
  return pickers;
}

let refreshTimer = 0;
// Another page or a list operation changed the configuration: read it again.
export function refreshSoon() {
  clearTimeout(refreshTimer);
  refreshTimer = setTimeout(() => loadConfig().catch(() => {}), 150);
}

export function renderSwitches(only) {
  for (const [key, list] of inputs) {
    if (only && key !== only) continue;
    for (const input of list) {
      input.checked = config[key] === true;
      input.disabled = !available(key) || managed.has(key);
    }
    for (const note of document.querySelectorAll(`.switch-unavailable[data-key="${key}"]`)) {
      note.hidden = available(key);
    }
    for (const note of document.querySelectorAll(`.switch-mode[data-key="${key}"]`)) {
      const text = modeText(key);
      note.hidden = !text;
      note.textContent = text;
    }
    const last = status.last_block?.[key];
    for (const note of document.querySelectorAll(`.switch-last[data-key="${key}"]`)) {
      note.hidden = typeof last !== "number";
      note.textContent = note.hidden ? "" : t("sw.last_block", { time: formatTime(last) });
    }
  }
}

// How a running protection works, when it says and it matters: whether
// programs are judged before they run and what is not; whether connections
// are refused in the kernel or found by reading the table; that holding new
// processes has no effect where the system cannot hold them.
function modeText(key) {
  if (managed.has(key)) return t("sw.managed");
  const process = status.modes?.process_switch;
  if (key === "suspend_switch") return process?.can_hold === false ? t("sw.mode.no_hold") : "";
  const mode = status.modes?.[key];
  // Switched on and not running (a filter being restarted, say): said so,
  // never shown as working.
  if (config[key] === true && mode && mode.running === false) return t("sw.mode.not_running");
  if (!mode?.running || config[key] !== true) return "";
  if (mode.mode === "kernel") return t("sw.mode.network_kernel");
  if (mode.mode === "polling") return t("sw.mode.network_polling");
  if (mode.judged === "after_start") return t("sw.mode.after_start");
  if (mode.judged !== "before_start") return "";
  const parts = [t("sw.mode.before_start")];
  if (mode.not_covered?.includes("memory_images")) parts.push(t("sw.mode.no_memory_images"));
  return parts.join(" · ");
}

// Sets one key; gives the value in effect afterwards.
export async function update(key, value) {
  changesInFlight += 1;
  changesSent += 1;
  try {
    const result = await call("update_config", key, value);
    config[key] = result;
    renderSwitches(key);
    notify();
    return result;
  } finally {
    changesInFlight -= 1;
  }
}

async function toggle(key, input) {
  const list = inputs.get(key);
  list.forEach((i) => (i.disabled = true));
  try {
    await update(key, input.checked);
  } catch (err) {
    renderSwitches(key);
    reportFailure(err);
  } finally {
    list.forEach((i) => (i.disabled = !available(key)));
  }
}

// The back end could not apply a change: show the value it kept, and why
// when the back end knows.
export function revert(key, reason) {
  renderSwitches(key);
  const text = t("sw.reverted", { name: t(`sw.${key}`) });
  toast(reason ? `${text}: ${reason}` : text, "warn");
}

// A labelled switch row for `key`, with its description.
export function switchRow(key) {
  const id = `sw-${key}-${inputs.has(key) ? inputs.get(key).length : 0}`;
  const input = el("input", {
    type: "checkbox",
    role: "switch",
    class: "switch",
    id,
    dataset: { key },
    "aria-describedby": `${id}-desc`,
  });
  input.addEventListener("change", () => toggle(key, input));
  if (!inputs.has(key)) inputs.set(key, []);
  inputs.get(key).push(input);
  input.checked = config[key] === true;
  // Rows are made after the first read: a lock already known shows at once.
  input.disabled = !available(key) || managed.has(key);
  const mode = modeText(key);
  return el(
    "div",
    { class: "switch-row" },
    el(
      "label",
      { class: "switch-text", for: id },
      el("span", { class: "switch-name", dataset: { i18n: `sw.${key}` }, text: t(`sw.${key}`) }),
      el("span", { class: "switch-desc", id: `${id}-desc`, dataset: { i18n: `sw.${key}.desc` }, text: t(`sw.${key}.desc`) }),
      el("span", {
        class: "switch-desc switch-unavailable",
        dataset: { key, i18n: "common.unavailable" },
        text: t("common.unavailable"),
        hidden: available(key),
      }),
      el("span", { class: "switch-desc switch-mode", dataset: { key }, hidden: !mode, text: mode }),
      el("span", { class: "switch-desc switch-last", dataset: { key }, hidden: true }),
    ),
    input,
  );
}
