// Light or dark, or whatever the system prefers.
export const THEMES = ["system_switch", "light_switch", "dark_switch"];

const media = window.matchMedia("(prefers-color-scheme: dark)");
let chosen = "system_switch";

function paint() {
  const dark = chosen === "dark_switch" || (chosen !== "light_switch" && media.matches);
  document.documentElement.dataset.theme = dark ? "dark" : "light";
}

media.addEventListener("change", paint);

export function applyTheme(theme) {
  chosen = THEMES.includes(theme) ? theme : "system_switch";
  paint();
}
