// Tools: the system tools, shown as placeholders until this version offers
// them. Nothing here pretends to work.
import { applyTexts } from "../i18n.js";
import { el } from "../ui.js";
import { icon } from "../icons.js";

const TOOLS = [
  { id: "processes", icon: "cpu" },
  { id: "network", icon: "network" },
  { id: "junk", icon: "broom" },
  { id: "memory", icon: "memory" },
  { id: "startup", icon: "rocket" },
  { id: "repair", icon: "wrench" },
];

export function initTools() {
  const grid = document.getElementById("tools-grid");
  grid.replaceChildren(
    ...TOOLS.map(({ id, icon: name }) =>
      el(
        "div",
        { class: "card tool", "aria-disabled": "true", dataset: { tool: id } },
        icon(name, "tool-icon"),
        el("h3", { dataset: { i18n: `tools.${id}` } }),
        el("p", { class: "muted", dataset: { i18n: `tools.${id}.desc` } }),
        el("button", { type: "button", disabled: true, dataset: { i18n: "tools.soon" } }),
      ),
    ),
  );
  applyTexts(grid);
}
