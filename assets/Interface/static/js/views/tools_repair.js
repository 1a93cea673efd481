// System repair: the checks run kind by kind so the bar shows how far they
// got, then the findings are listed for the user to pick. Repairing asks
// first, and afterwards each picked item says whether it is gone.
import { call } from "../bridge.js";
import { applyTexts, t } from "../i18n.js";
import { confirmDialog, el, reportFailure } from "../ui.js";

// The back end's check of each kind.
const CHECKS = {
  mbr: "check_system_mbr",
  restrict: "check_system_restrict",
  file_type: "check_system_file_type",
  file_icon: "check_system_file_icon",
  image: "check_system_image",
  wallpaper: "check_system_wallpaper",
};

export const REPAIR_NEEDS = ["get_repair_support", "scan_system_repair", "execute_system_repair", ...Object.values(CHECKS)];

const state = { support: null, items: [], results: null, busy: false, scanned: false };
let refs = {};

const $ = (id) => document.getElementById(id);

export function initRepair(onBack) {
  refs = {
    panel: $("tool-repair"),
    note: $("repair-note"),
    scan: $("repair-scan"),
    run: $("repair-run"),
    progressCard: $("repair-progress-card"),
    progress: $("repair-progress"),
    bar: $("repair-progress").querySelector(".bar"),
    stateText: $("repair-state"),
    clean: $("repair-clean"),
    wrap: $("repair-list-wrap"),
    all: $("repair-all"),
    body: $("repair-body"),
    summary: $("repair-summary"),
  };
  $("repair-back").addEventListener("click", onBack);
  refs.scan.addEventListener("click", scan);
  refs.run.addEventListener("click", repair);
  refs.all.addEventListener("change", () => {
    for (const box of refs.body.querySelectorAll("input[type=checkbox]")) box.checked = refs.all.checked;
    updateRun();
  });
  applyTexts(refs.panel);
}

export async function openRepair() {
  Object.assign(state, { items: [], results: null, scanned: false });
  refs.progressCard.hidden = true;
  refs.summary.hidden = true;
  render();
  try {
    state.support = await call("get_repair_support");
  } catch (err) {
    reportFailure(err);
    state.support = { registry: false, kinds: ["mbr"] };
  }
  refs.note.hidden = state.support.registry;
}

export function closeRepair() {
  refs.panel.hidden = true;
}

export function rerenderRepair() {
  render();
  if (!refs.progressCard.hidden && !state.busy) refs.stateText.textContent = doneText();
}

function setProgress(done, total, text) {
  refs.progressCard.hidden = false;
  refs.bar.style.width = `${Math.round((100 * done) / total)}%`;
  refs.progress.setAttribute("aria-valuenow", String(Math.round((100 * done) / total)));
  refs.stateText.textContent = text;
}

function doneText() {
  return state.items.length ? t("repair.found", { count: state.items.length }) : t("repair.clean");
}

async function scan() {
  if (state.busy) return;
  state.busy = true;
  refs.scan.disabled = true;
  refs.run.disabled = true;
  refs.summary.hidden = true;
  refs.summary.textContent = "";
  state.results = null;
  const kinds = (state.support?.kinds || Object.keys(CHECKS)).filter((k) => CHECKS[k]);
  const total = kinds.length + 1;
  try {
    for (const [index, kind] of kinds.entries()) {
      // Without a registry the hijack check is the preload list's.
      const label = kind === "image" && !state.support?.registry ? "preload" : kind;
      setProgress(index, total, t("repair.checking", { what: t(`repair.kind.${label}`), step: index + 1, total: kinds.length }));
      await call(CHECKS[kind]);
    }
    setProgress(kinds.length, total, t("repair.listing"));
    state.items = (await call("scan_system_repair")) || [];
    state.scanned = true;
    setProgress(total, total, doneText());
  } catch (err) {
    reportFailure(err);
    refs.progressCard.hidden = true;
  } finally {
    state.busy = false;
    refs.scan.disabled = false;
    render();
  }
}

function selectedIds() {
  return [...refs.body.querySelectorAll("input[type=checkbox]:checked")].map((box) => box.value);
}

function updateRun() {
  const boxes = refs.body.querySelectorAll("input[type=checkbox]");
  const picked = selectedIds().length;
  refs.run.disabled = state.busy || state.results !== null || picked === 0;
  refs.all.checked = boxes.length > 0 && picked === boxes.length;
}

async function repair() {
  const ids = selectedIds();
  if (!ids.length || state.busy) return;
  if (!(await confirmDialog(t("repair.confirm", { count: ids.length })))) return;
  state.busy = true;
  refs.run.disabled = true;
  refs.scan.disabled = true;
  try {
    const ok = await call("execute_system_repair", ids);
    // What is still found afterwards was not put right.
    const remaining = new Set(((await call("scan_system_repair")) || []).map((item) => item.id));
    state.results = Object.fromEntries(ids.map((id) => [id, ok && !remaining.has(id)]));
    const repaired = Object.values(state.results).filter(Boolean).length;
    refs.summary.textContent = ok ? t("repair.summary", { repaired, count: ids.length }) : t("repair.failed");
    refs.summary.hidden = false;
  } catch (err) {
    reportFailure(err);
  } finally {
    state.busy = false;
    refs.scan.disabled = false;
    render();
  }
}

// Where, and what is wrong there when the kind alone does not say it (the
// libraries a preload list forces into every program).
function place(item) {
  return item.detail ? `${item.path}: ${item.detail}` : item.path;
}

function render() {
  const results = state.results;
  refs.clean.hidden = !state.scanned || state.items.length > 0;
  refs.wrap.hidden = state.items.length === 0;
  refs.body.replaceChildren(
    ...state.items.map((item) => {
      const caption = t(item.display);
      const picked = results ? item.id in results : true;
      const box = el("input", { type: "checkbox", value: item.id, "aria-label": `${caption} ${item.path}` });
      box.checked = picked;
      box.disabled = results !== null;
      box.addEventListener("change", updateRun);
      let outcome = "";
      if (results && item.id in results) outcome = t(results[item.id] ? "repair.done" : "repair.still");
      return el(
        "tr",
        { dataset: { id: item.id, state: results && item.id in results ? (results[item.id] ? "repaired" : "still") : "" } },
        el("td", {}, box),
        el("td", { text: caption }),
        el("td", { class: "path", dir: "ltr", text: place(item), title: place(item) }),
        el("td", { class: "outcome", text: outcome }),
      );
    }),
  );
  updateRun();
}
