// The scheduled scan's settings: what to scan, how often, on which day and
// at what time. Stored as one value, `scan_schedule`; the back end refuses
// anything that is not a whole schedule.
import { applyTexts, language, LANGUAGES, onLanguage, t } from "../i18n.js";
import { config, onConfig, update } from "../state.js";
import { el, reportFailure, toast } from "../ui.js";

const KINDS = ["off", "smart", "full"];
const EVERY = ["daily", "weekly"];
const DEFAULT = { kind: "off", every: "daily", day: 1, time: "12:00" };

let refs = {};

// Weekday names in the page's language: 2023-01-01 was a Sunday.
function dayName(day) {
  const lang = (LANGUAGES.find((l) => l.key === language()) || {}).lang || "en";
  return new Intl.DateTimeFormat(lang, { weekday: "long", timeZone: "UTC" }).format(new Date(Date.UTC(2023, 0, 1 + day)));
}

function current() {
  const value = config.scan_schedule;
  return value && typeof value === "object" ? { ...DEFAULT, ...value } : { ...DEFAULT };
}

function render() {
  const s = current();
  refs.kind.replaceChildren(...KINDS.map((k) => el("option", { value: k, text: t(`sched.kind.${k}`) })));
  refs.every.replaceChildren(...EVERY.map((k) => el("option", { value: k, text: t(`sched.every.${k}`) })));
  refs.day.replaceChildren(...[1, 2, 3, 4, 5, 6, 0].map((d) => el("option", { value: String(d), text: dayName(d) })));
  refs.kind.value = s.kind;
  refs.every.value = s.every;
  refs.day.value = String(s.day);
  refs.time.value = s.time;
  enable();
}

// What can be set follows what is chosen, before anything is stored.
function enable() {
  const off = refs.kind.value === "off";
  for (const control of [refs.every, refs.day, refs.time]) control.disabled = off;
  refs.day.disabled = off || refs.every.value !== "weekly";
}

// Saves go out one after another, each with the choices made by then; the
// controls are drawn again from the stored value only once none is left,
// so a quick second change is never undone by the answer to the first.
let saving = Promise.resolve();
let pending = 0;
function renderUnlessSaving() {
  if (pending === 0) render();
}

function save() {
  const value = {
    kind: refs.kind.value,
    every: refs.every.value,
    day: Number(refs.day.value),
    time: refs.time.value || DEFAULT.time,
  };
  enable();
  pending += 1;
  saving = saving.then(async () => {
    try {
      await update("scan_schedule", value);
      toast(t("sched.saved"), "info");
    } catch (err) {
      reportFailure(err);
    } finally {
      pending -= 1;
      renderUnlessSaving();
    }
  });
  return saving;
}

// Builds the block before the integration settings.
export function initSchedule() {
  const before = document.querySelector('#view-settings h2[data-i18n="settings.integration"]');
  const field = (id, key, control) => [el("label", { for: id, dataset: { i18n: key } }), control];
  refs = {
    kind: el("select", { id: "sched-kind", onchange: save }),
    every: el("select", { id: "sched-every", onchange: save }),
    day: el("select", { id: "sched-day", onchange: save }),
    time: el("input", { type: "time", id: "sched-time", dir: "ltr", onchange: save }),
  };
  const block = [
    el("h2", { dataset: { i18n: "sched.title" } }),
    el(
      "div",
      { class: "card form-grid", id: "settings-schedule" },
      ...field("sched-kind", "sched.kind", refs.kind),
      ...field("sched-every", "sched.every", refs.every),
      ...field("sched-day", "sched.day", refs.day),
      ...field("sched-time", "sched.time", refs.time),
      el("p", { class: "muted small full-row", dataset: { i18n: "sched.note" } }),
    ),
  ];
  before.before(...block);
  applyTexts(before.parentElement);
  onConfig(renderUnlessSaving);
  onLanguage(renderUnlessSaving);
  render();
}
