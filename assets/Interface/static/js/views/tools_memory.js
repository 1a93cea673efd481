// Memory optimizer panel: starts a run (the back end works on its own
// thread) and shows how many processes it trimmed when it tells us.
import { call } from "../bridge.js";
import { pick, t } from "../i18n.js";
import { el, reportFailure, toast } from "../ui.js";

const refs = {};

// Page hook: the run's result (catalogue messages), whether or not the
// tray shows it too.
export function memoryOptimized(title, message) {
  if (refs.result) {
    refs.result.textContent = pick(message);
    refs.run.disabled = false;
  }
  toast(`${pick(title)}: ${pick(message)}`);
}

async function run() {
  refs.run.disabled = true;
  refs.result.textContent = t("memory.running");
  try {
    await call("optimize_memory");
  } catch (err) {
    reportFailure(err);
    refs.run.disabled = false;
    refs.result.textContent = "";
  }
}

export function build(back) {
  refs.run = el("button", { type: "button", id: "memory-run", class: "primary", dataset: { i18n: "memory.run" }, onclick: run });
  refs.result = el("p", { id: "memory-result", "aria-live": "polite" });
  return el(
    "div",
    { class: "tool-panel", id: "tool-memory", hidden: true },
    el("div", { class: "section-head" }, el("h2", { dataset: { i18n: "tools.memory" } }), back()),
    el("p", { class: "muted", dataset: { i18n: "memory.note" } }),
    el("div", { class: "toolbar" }, refs.run),
    refs.result,
  );
}

export function open() {}

export function relabel() {}
