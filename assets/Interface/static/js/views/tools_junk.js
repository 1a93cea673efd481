// Junk cleaner panel: lists the junk by category (sizes arrive while the
// listing runs), deletes the chosen items or everything after a
// confirmation, and says how much was freed.
import { call } from "../bridge.js";
import { t } from "../i18n.js";
import { confirmDialog, el, formatSize, reportFailure, toast } from "../ui.js";

const RECYCLE_BIN = "Recycle Bin";
// The back end's categories, in the order they are shown.
const CATEGORIES = ["temp", "cache", "logs", "trash"];
const state = { items: [], found: 0, bytes: 0, busy: false };
const refs = {};

const label = (item) => (item.path === RECYCLE_BIN ? t("junk.bin") : item.path);
const categoryOf = (item) => (CATEGORIES.includes(item.category) ? item.category : "temp");
const sizeOf = (items) => items.reduce((sum, item) => sum + (item.size || 0), 0);

function setBusy(busy) {
  state.busy = busy;
  for (const button of [refs.scan, refs.clean, refs.cleanAll]) button.disabled = busy;
  if (!busy) renderButtons();
}

const itemBoxes = (root = refs.table) => [...root.querySelectorAll("tr[data-path] input")];

function chosen() {
  return itemBoxes()
    .filter((box) => box.checked)
    .map((box) => state.items[Number(box.dataset.index)])
    .filter(Boolean); // rows of a listing just replaced
}

// The buttons, the selection's count and size, and each category's box
// (ticked when all of its items are, mixed when some are).
function renderButtons() {
  const picked = chosen();
  refs.clean.disabled = state.busy || picked.length === 0;
  refs.selected.textContent = state.items.length ? t("junk.selected", { count: picked.length, size: formatSize(sizeOf(picked)) }) : "";
  for (const group of refs.table.querySelectorAll("tbody[data-category]")) {
    const boxes = itemBoxes(group);
    const ticked = boxes.filter((box) => box.checked).length;
    const all = group.querySelector("tr.junk-category input");
    all.checked = boxes.length > 0 && ticked === boxes.length;
    all.indeterminate = ticked > 0 && ticked < boxes.length;
  }
  const boxes = itemBoxes();
  refs.all.checked = boxes.length > 0 && picked.length === boxes.length;
  refs.all.indeterminate = picked.length > 0 && picked.length < boxes.length;
}

function itemRow(item, index) {
  return el(
    "tr",
    { dataset: { path: item.path } },
    el("td", { class: "check" }, el("input", { type: "checkbox", dataset: { index: String(index) }, "aria-label": label(item), onchange: renderButtons })),
    el("td", { class: "path", dir: "ltr", text: label(item), title: label(item) }),
    el("td", { class: "num", text: formatSize(item.size) }),
  );
}

// One category: a heading row with its own select-all, its count and size,
// then its items.
function categoryGroup(category, entries) {
  const name = t(`junk.cat.${category}`);
  const group = el("tbody", { dataset: { category } });
  const all = el("input", {
    type: "checkbox",
    "aria-label": t("junk.cat.select", { name }),
    onchange: () => {
      itemBoxes(group).forEach((box) => (box.checked = all.checked));
      renderButtons();
    },
  });
  group.append(
    el(
      "tr",
      { class: "junk-category" },
      el("td", { class: "check" }, all),
      el("th", { scope: "rowgroup", class: "junk-category-name", text: name }),
      el("td", { class: "num junk-category-size", text: t("junk.cat.summary", { count: entries.length, size: formatSize(sizeOf(entries.map((e) => e.item))) }) }),
    ),
    ...entries.map(({ item, index }) => itemRow(item, index)),
  );
  return group;
}

function render() {
  const total = sizeOf(state.items);
  refs.status.textContent = state.items.length
    ? t("junk.found", { count: state.items.length, size: formatSize(total) })
    : t("junk.none");
  const byCategory = new Map(CATEGORIES.map((c) => [c, []]));
  state.items.forEach((item, index) => byCategory.get(categoryOf(item)).push({ item, index }));
  for (const group of refs.table.querySelectorAll("tbody")) group.remove();
  refs.table.append(...CATEGORIES.filter((c) => byCategory.get(c).length).map((c) => categoryGroup(c, byCategory.get(c))));
  refs.all.checked = false;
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
  refs.selected = el("span", { class: "muted small", id: "junk-selected", "aria-live": "polite" });
  refs.all = el("input", {
    type: "checkbox",
    "data-i18n-label": "junk.all",
    onchange: () => {
      itemBoxes().forEach((box) => (box.checked = refs.all.checked));
      renderButtons();
    },
  });
  return el(
    "div",
    { class: "tool-panel", id: "tool-junk", hidden: true },
    el("div", { class: "section-head" }, el("h2", { dataset: { i18n: "tools.junk" } }), back()),
    el("div", { class: "toolbar" }, refs.scan, refs.status, el("span", { class: "spacer" }), refs.selected, refs.clean, refs.cleanAll),
    refs.result,
    el(
      "div",
      { class: "table-wrap" },
      (refs.table = el(
        "table",
        { class: "table", id: "junk-table" },
        el(
          "thead",
          {},
          el("tr", {}, el("th", { class: "check" }, refs.all), el("th", { dataset: { i18n: "junk.col.path" } }), el("th", { dataset: { i18n: "junk.col.size" } })),
        ),
      )),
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
