// Startup manager panel: the entries that start with the system, each
// enabled, disabled or (after a confirmation) deleted on request.
import { call } from "../bridge.js";
import { t } from "../i18n.js";
import { confirmDialog, el, reportFailure, toast } from "../ui.js";

const state = { items: [], busy: false };
const refs = {};

async function load() {
  refs.count.textContent = t("startup.loading");
  try {
    state.items = (await call("get_startup_list")) || [];
  } catch (err) {
    reportFailure(err);
    state.items = [];
  }
  render();
}

async function manage(item, action) {
  if (state.busy) return;
  if (action === "delete" && !(await confirmDialog(t("startup.confirm_delete", { name: item.name })))) return;
  state.busy = true;
  try {
    // False: the system refused the change (the log says why).
    if (await call("manage_startup", [item.id], action)) toast(t("startup.done", { name: item.name }));
    else reportFailure(new Error("manage_startup: not done"));
  } catch (err) {
    reportFailure(err);
  }
  state.busy = false;
  await load();
}

function render() {
  refs.count.textContent = state.items.length ? t("startup.count", { count: state.items.length }) : t("startup.none");
  refs.body.replaceChildren(
    ...state.items.map((item) => {
      const enabled = item.status === "enabled";
      return el(
        "tr",
        { dataset: { id: item.id, status: item.status } },
        el("td", { text: item.name }),
        el("td", { text: t(`startup.${item.type}`) }),
        el("td", { class: "status", text: t(enabled ? "startup.enabled" : "startup.disabled") }),
        el("td", { class: "path", dir: "ltr", text: item.path, title: item.path }),
        el(
          "td",
          { class: "actions" },
          el("button", {
            type: "button",
            class: "small-button startup-toggle",
            text: t(enabled ? "startup.disable" : "startup.enable"),
            "aria-label": `${t(enabled ? "startup.disable" : "startup.enable")} ${item.name}`,
            onclick: () => manage(item, enabled ? "disable" : "enable"),
          }),
          el("button", {
            type: "button",
            class: "danger small-button startup-delete",
            text: t("startup.delete"),
            "aria-label": `${t("startup.delete")} ${item.name}`,
            onclick: () => manage(item, "delete"),
          }),
        ),
      );
    }),
  );
}

export function build(back) {
  refs.count = el("span", { class: "muted small", id: "startup-count", "aria-live": "polite" });
  refs.body = el("tbody");
  const head = (...keys) => el("thead", {}, el("tr", {}, ...keys.map((k) => el("th", k ? { dataset: { i18n: k } } : {}))));
  return el(
    "div",
    { class: "tool-panel", id: "tool-startup", hidden: true },
    el("div", { class: "section-head" }, el("h2", { dataset: { i18n: "tools.startup" } }), back()),
    el(
      "div",
      { class: "toolbar" },
      refs.count,
      el("span", { class: "spacer" }),
      el("button", { type: "button", id: "startup-refresh", dataset: { i18n: "startup.refresh" }, onclick: load }),
    ),
    el(
      "div",
      { class: "table-wrap" },
      el(
        "table",
        { class: "table", id: "startup-table" },
        head("startup.col.name", "startup.col.type", "startup.col.status", "startup.col.path", ""),
        refs.body,
      ),
    ),
  );
}

export function open() {
  load();
}

export function relabel() {
  render();
}
