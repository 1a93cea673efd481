// Junk cleaner panel: lists the junk (sizes arrive while the listing runs),
// deletes the chosen items or everything after a confirmation, and says how
// much was freed.
import { call } from "../bridge.js";
import { t } from "../i18n.js";
import { confirmDialog, el, formatSize, reportFailure, toast } from "../ui.js";

const RECYCLE_BIN = "Recycle Bin";
const state = { items: [], found: 0, bytes: 0, busy: false };
const refs = {};

const label = (item) => (item.path === RECYCLE_BIN ? t("junk.bin") : item.path);

function setBusy(busy) {
  state.busy = busy;
  for (const button of [refs.scan, refs.clean, refs.cleanAll]) button.disabled = busy;
  if (!busy) renderButtons();
}

function chosen() {
  return [...refs.body.querySelectorAll("input:checked")].map((box) => state.items[Number(box.dataset.index)]);
}

function renderButtons() {
  refs.clean.disabled = state.busy || chosen().length === 0;
}

function render() {
  const total = state.items.reduce((sum, item) => sum + item.size, 0);
  refs.status.textContent = state.items.length
    ? t("junk.found", { count: state.items.length, size: formatSize(total) })
    : t("junk.none");
  refs.all.checked = false;
  refs.body.replaceChildren(
    ...state.items.map((item, index) =>
      el(
        "tr",
        { dataset: { path: item.path } },
        el(
          "td",
          { class: "check" },
          el("input", { type: "checkbox", dataset: { index: String(index) }, "aria-label": label(item), onchange: renderButtons }),
        ),
        el("td", { class: "path", dir: "ltr", text: label(item), title: label(item) }),
        el("td", { class: "num", text: formatSize(item.size) }),
      ),
    ),
  );
  renderButtons();
}

// Page hook: a batch of items found while the listing runs.
export function addJunkItems(items) {
  if (!state.busy || !Array.isArray(items)) return;
  state.found += items.length;
  state.bytes += items.reduce((sum, item) => sum + (item.size || 0), 0);
  refs.status.textContent = t("junk.scanning", { count: state.found, size: formatSize(state.bytes) });
}

async function scan() {
  if (state.busy) return;
  setBusy(true);
  state.found = 0;
  state.bytes = 0;
  refs.status.textContent = t("junk.scanning", { count: 0, size: formatSize(0) });
  try {
    state.items = (await call("scan_system_junk")) || [];
  } catch (err) {
    reportFailure(err);
    state.items = [];
  }
  setBusy(false);
  render();
}

async function clean(all) {
  const items = all ? null : chosen();
  if (!all && !items.length) return;
  const size = formatSize((items || []).reduce((sum, item) => sum + item.size, 0));
  const question = all ? t("junk.confirm_all") : t("junk.confirm", { count: items.length, size });
  if (!(await confirmDialog(question))) return;
  refs.result.textContent = "";
  setBusy(true);
  try {
    const freed = await (all ? call("clean_system_junk") : call("clean_system_junk", items.map((i) => i.path)));
    const text = t("junk.freed", { size: formatSize(freed || 0) });
    refs.result.textContent = text;
    toast(text);
  } catch (err) {
    reportFailure(err);
  }
  setBusy(false);
  await scan();
}

export function build(back) {
  refs.scan = el("button", { type: "button", id: "junk-scan", dataset: { i18n: "junk.scan" }, onclick: scan });
  refs.clean = el("button", { type: "button", id: "junk-clean", class: "danger", disabled: true, dataset: { i18n: "junk.clean" }, onclick: () => clean(false) });
  refs.cleanAll = el("button", { type: "button", id: "junk-clean-all", class: "danger", dataset: { i18n: "junk.clean_all" }, onclick: () => clean(true) });
  refs.status = el("span", { class: "muted small", id: "junk-status", "aria-live": "polite" });
  refs.result = el("p", { id: "junk-result", "aria-live": "polite" });
  refs.all = el("input", {
    type: "checkbox",
    "data-i18n-label": "junk.all",
    onchange: () => {
      refs.body.querySelectorAll("input").forEach((box) => (box.checked = refs.all.checked));
      renderButtons();
    },
  });
  refs.body = el("tbody");
  return el(
    "div",
    { class: "tool-panel", id: "tool-junk", hidden: true },
    el("div", { class: "section-head" }, el("h2", { dataset: { i18n: "tools.junk" } }), back()),
    el("div", { class: "toolbar" }, refs.scan, refs.status, el("span", { class: "spacer" }), refs.clean, refs.cleanAll),
    refs.result,
    el(
      "div",
      { class: "table-wrap" },
      el(
        "table",
        { class: "table", id: "junk-table" },
        el(
          "thead",
          {},
          el("tr", {}, el("th", { class: "check" }, refs.all), el("th", { dataset: { i18n: "junk.col.path" } }), el("th", { dataset: { i18n: "junk.col.size" } })),
        ),
        refs.body,
      ),
    ),
  );
}

export function open() {
  refs.result.textContent = "";
  scan();
}

export function relabel() {
  if (!state.busy) render();
}
