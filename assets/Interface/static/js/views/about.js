// About: the program's and the engine's versions, the model and how it did
// in its evaluation, the rule files and whether each was loaded, the
// licence, and where the program keeps its data.
import { call, has } from "../bridge.js";
import { onLanguage, t } from "../i18n.js";
import { el, formatSize } from "../ui.js";

let about = null;

function pairs(target, items) {
  target.replaceChildren(
    ...items
      .filter(([, value]) => value !== undefined && value !== null && value !== "")
      .flatMap(([key, value, ltr]) => [
        el("div", { class: "about-key", text: t(key) }),
        el("div", { class: "about-value", dir: ltr ? "ltr" : null, text: String(value) }),
      ]),
  );
}

function render() {
  const program = document.getElementById("about-program");
  if (!about) {
    pairs(program, [["about.state", t(has("get_about") ? "about.loading" : "common.unavailable")]]);
    return;
  }
  const engineState = t(`about.engine.${about.engine?.state || "waiting"}`);
  pairs(program, [
    ["about.program", `ZUVO Security ${about.version}`],
    ["about.engine", `${about.engine?.version ?? ""} · ${engineState}`],
  ]);

  const model = about.model || {};
  const ev = model.evaluation || {};
  pairs(document.getElementById("about-model"), [
    ["about.col.file", model.file, true],
    ["about.col.version", model.sha256, true],
    ["about.col.state", t(model.loaded ? "about.loaded" : "about.not_loaded")],
    ["about.size", typeof model.size === "number" ? formatSize(model.size) : null],
    ["about.model.date", ev.date],
    ["about.model.auc", ev.auc],
    ["about.model.fp", ev.false_positives ? t("about.model.of", { value: ev.false_positives, files: ev.benign_files }) : null],
    ["about.model.detection", ev.detection ? t("about.model.of", { value: ev.detection, files: ev.malicious_files }) : null],
    ["about.model.trained", ev.trained_files],
  ]);

  const rules = document.querySelector("#about-rules tbody");
  rules.replaceChildren(
    ...(about.rules || []).map((rule) =>
      el(
        "tr",
        { dataset: { file: rule.file, loaded: rule.loaded ? "true" : "false" } },
        el("td", { dir: "ltr", text: rule.file }),
        el("td", { dir: "ltr", class: "mono", text: rule.sha256 || "" }),
        el("td", {}, el("span", {
          class: `badge ${rule.loaded ? "badge-info" : "badge-warn"}`,
          text: t(rule.loaded ? "about.loaded" : "about.not_loaded"),
        })),
      ),
    ),
  );

  const paths = about.paths || {};
  pairs(document.getElementById("about-paths"), [
    ["about.path.program", paths.program, true],
    ["about.path.data", paths.data, true],
    ["about.path.config", paths.config, true],
    ["about.path.log", paths.log, true],
  ]);
}

async function load() {
  if (!has("get_about")) return render();
  try {
    about = await call("get_about");
  } catch {
    about = null;
  }
  render();
}

export function initAbout() {
  // Asked for each time the view is shown: the engine may have loaded since.
  document.addEventListener("zuvo:view", (event) => {
    if (event.detail === "about") load();
  });
  onLanguage(render);
  render();
}
