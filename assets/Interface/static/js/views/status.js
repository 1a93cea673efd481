// Status: how protected the computer is, the protection switches, the first
// start's welcome, and a quick way to a smart scan.
import { call, has } from "../bridge.js";
import { onLanguage, t } from "../i18n.js";
import { available, config, onConfig, PROTECTION_SWITCHES, status, switchRow, update } from "../state.js";
import { reportFailure } from "../ui.js";

export function initStatus({ startScan }) {
  const grid = document.getElementById("status-switches");
  grid.replaceChildren(...PROTECTION_SWITCHES.map(switchRow));

  const welcome = document.getElementById("welcome");
  document.getElementById("welcome-ok").addEventListener("click", async () => {
    try {
      await update("first_launch", false);
    } catch (err) {
      reportFailure(err);
    }
  });

  const quick = document.getElementById("hero-scan");
  quick.addEventListener("click", () => startScan("smart"));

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
    welcome.hidden = config.first_launch !== true;
    quick.disabled = !has("trigger_scan");
    quick.title = quick.disabled ? t("common.unavailable") : "";
  }
  onConfig(render);
  onLanguage(render);
  render();
}
