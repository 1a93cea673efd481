// Settings: language and theme, every switch, and the way back to defaults.
import { onLanguage, setLanguage, t, LANGUAGES } from "../i18n.js";
import { config, loadConfig, onConfig, switchRow, update } from "../state.js";
import { call } from "../bridge.js";
import { confirmDialog, el, reportFailure } from "../ui.js";
import { applyTheme, THEMES } from "../theme.js";

const GROUPS = {
  "settings-protection": ["process_switch", "suspend_switch", "document_switch", "system_switch", "driver_switch", "network_switch"],
  "settings-engine": ["extension_switch", "sensitive_switch", "cloud_switch", "suffix_switch"],
  "settings-integration": ["autostart_switch", "context_switch"],
};

export function initSettings() {
  for (const [id, keys] of Object.entries(GROUPS)) {
    document.getElementById(id).replaceChildren(...keys.map(switchRow));
  }

  const language = document.getElementById("settings-language");
  language.replaceChildren(...LANGUAGES.map((l) => el("option", { value: l.key, lang: l.lang, text: l.name })));
  language.addEventListener("change", async () => {
    const previous = config.language;
    setLanguage(language.value); // at once, without waiting for the back end
    try {
      const kept = await update("language", language.value);
      if (kept !== language.value) setLanguage(kept);
    } catch (err) {
      setLanguage(previous);
      reportFailure(err);
    }
  });

  const theme = document.getElementById("settings-theme");
  const renderThemes = () => {
    theme.replaceChildren(...THEMES.map((key) => el("option", { value: key, text: t(`theme.${key}`) })));
    theme.value = THEMES.includes(config.theme) ? config.theme : "system_switch";
  };
  theme.addEventListener("change", async () => {
    applyTheme(theme.value);
    try {
      applyTheme(await update("theme", theme.value));
    } catch (err) {
      applyTheme(config.theme);
      reportFailure(err);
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
    language.value = LANGUAGES.some((l) => l.key === config.language) ? config.language : "english_switch";
    renderThemes();
  };
  onConfig((c) => {
    render();
    setLanguageIfChanged(c.language);
    applyTheme(c.theme);
  });
  onLanguage(renderThemes);
  render();
}

let lastLanguage = null;
function setLanguageIfChanged(key) {
  if (key && key !== lastLanguage) {
    lastLanguage = key;
    setLanguage(key);
  }
}
