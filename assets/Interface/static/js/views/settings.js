// Settings: language and theme, every switch, and the way back to defaults.
import { language as currentLanguage, onLanguage, setLanguage, t, LANGUAGES } from "../i18n.js";
import { config, loadConfig, onConfig, switchRow, update } from "../state.js";
import { call } from "../bridge.js";
import { confirmDialog, el, reportFailure } from "../ui.js";
import { applyTheme, THEMES } from "../theme.js";
import { initSchedule } from "./settings_schedule.js";

const GROUPS = {
  "settings-protection": ["process_switch", "suspend_switch", "document_switch", "system_switch", "driver_switch", "network_switch"],
  "settings-engine": ["extension_switch", "sensitive_switch", "cloud_switch", "suffix_switch"],
  "settings-integration": ["autostart_switch", "context_switch"],
};

export function initSettings() {
  for (const [id, keys] of Object.entries(GROUPS)) {
    document.getElementById(id).replaceChildren(...keys.map(switchRow));
  }

  initSchedule();

  const language = document.getElementById("settings-language");
  language.replaceChildren(...LANGUAGES.map((l) => el("option", { value: l.key, lang: l.lang, text: l.name })));
  // While a change waits for the back end, answers to earlier changes must
  // not take the page back to a language the user has already left.
  let wanted = null;
  language.addEventListener("change", async () => {
    const previous = config.language;
    const mine = (wanted = language.value);
    setLanguage(mine); // at once, without waiting for the back end
    try {
      const kept = await update("language", mine);
      if (wanted === mine && kept !== mine) setLanguage(kept);
    } catch (err) {
      if (wanted === mine) setLanguage(previous);
      reportFailure(err);
    } finally {
      if (wanted === mine) wanted = null;
    }
  });

  const theme = document.getElementById("settings-theme");
  // As with the language: a refresh that brings an earlier answer must not
  // take the page back to a theme the user has already left.
  let wantedTheme = null;
  const renderThemes = () => {
    theme.replaceChildren(...THEMES.map((key) => el("option", { value: key, text: t(`theme.${key}`) })));
    const shown = wantedTheme ?? config.theme;
    theme.value = THEMES.includes(shown) ? shown : "system_switch";
  };
  theme.addEventListener("change", async () => {
    const mine = (wantedTheme = theme.value);
    applyTheme(mine);
    try {
      const kept = await update("theme", mine);
      if (wantedTheme === mine) applyTheme(kept);
    } catch (err) {
      if (wantedTheme === mine) applyTheme(config.theme);
      reportFailure(err);
    } finally {
      if (wantedTheme === mine) wantedTheme = null;
    }
  });

  document.getElementById("settings-reset").addEventListener("click", async () => {
    if (!(await confirmDialog(t("settings.confirm_reset")))) return;
    try {
      await call("reset_config");
      await loadConfig();
    } catch (err) {
      reportFailure(err);
    }
  });

  const render = () => {
    if (wanted === null) {
      language.value = LANGUAGES.some((l) => l.key === config.language) ? config.language : "english_switch";
    }
    renderThemes();
  };
  onConfig((c) => {
    render();
    if (wanted === null) setLanguageIfChanged(c.language);
    if (wantedTheme === null) applyTheme(c.theme);
  });
  onLanguage(renderThemes);
  render();
}

function setLanguageIfChanged(key) {
  if (key && key !== currentLanguage()) setLanguage(key);
}
