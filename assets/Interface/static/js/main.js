// The page's start: the token, the configuration and language, the views,
// the page hooks, then the back end's event stream and init_ui_ready.
import * as bridge from "./bridge.js";
import { applyTexts, loadTexts, setLanguage, setSystem, t } from "./i18n.js";
import { placeIcons } from "./icons.js";
import { loadConfig, loadPickers, loadStatus, config, revert, status } from "./state.js";
import { applyTheme } from "./theme.js";
import { initStatus } from "./views/status.js";
import { initScan, startScan, hooks as scanHooks } from "./views/scan.js";
import { initLists } from "./views/lists.js";
import { initTools, hooks as toolHooks } from "./views/tools.js";
import { initLogs, load as loadLogs, hooks as logHooks } from "./views/logs.js";
import { rememberDetection } from "./event_text.js";
import { initSettings } from "./views/settings.js";
import { initAbout } from "./views/about.js";
import { reportFailure } from "./ui.js";

function show(view) {
  for (const section of document.querySelectorAll("main .view")) section.hidden = section.id !== `view-${view}`;
  for (const item of document.querySelectorAll(".nav-item")) {
    if (item.dataset.view === view) item.setAttribute("aria-current", "page");
    else item.removeAttribute("aria-current");
  }
  document.getElementById("main").scrollTop = 0;
  document.dispatchEvent(new CustomEvent("zuvo:view", { detail: view }));
}

function initNavigation() {
  const items = [...document.querySelectorAll(".nav-item")];
  items.forEach((item, index) => {
    item.addEventListener("click", () => show(item.dataset.view));
    // Arrow keys move along the menu; Tab leaves it.
    item.addEventListener("keydown", (event) => {
      const step = { ArrowDown: 1, ArrowUp: -1 }[event.key];
      if (!step) return;
      event.preventDefault();
      const next = items[(index + step + items.length) % items.length];
      next.focus();
      show(next.dataset.view);
    });
  });
  document.addEventListener("zuvo:show", (event) => show(event.detail));
  document.getElementById("btn-minimize").addEventListener("click", () => bridge.call("minimize").catch(() => {}));
  document.getElementById("btn-hide").addEventListener("click", () => bridge.call("hide_window").catch(() => {}));
}

// The page hooks the back end's events name. They stay globals as well, as
// the page's contract names them.
function installHooks() {
  const hooks = {
    updateLogs: logHooks.updateLogs,
    revertSwitch: (key, reason) => revert(key, reason),
    triggerContextScan: scanHooks.triggerContextScan,
    updateScanProgress: scanHooks.updateScanProgress,
    addVirusResult: (label, path, reasons) => {
      // Older log entries name where, not what: the page keeps the name too.
      rememberDetection(label, path);
      scanHooks.addVirusResult(label, path, reasons);
    },
    finishScan: scanHooks.finishScan,
    updateDeleteProgress: scanHooks.updateDeleteProgress,
    ...toolHooks,
  };
  Object.assign(window, hooks);
  bridge.setHooks(hooks);
}

function setLive(live) {
  const badge = document.getElementById("live");
  badge.dataset.state = live ? "on" : "off";
  const text = document.getElementById("live-text");
  text.dataset.i18n = live ? "app.live" : "app.offline";
  text.textContent = t(text.dataset.i18n);
}

function locked() {
  document.body.classList.add("locked");
  document.getElementById("no-token").hidden = false;
}

async function start() {
  placeIcons();
  try {
    await loadTexts();
  } catch (err) {
    reportFailure(err);
  }
  applyTexts();
  initNavigation();
  if (!bridge.token) return locked();
  try {
    await bridge.loadOperations();
  } catch (err) {
    if (err.status === 403) return locked();
  }
  try {
    await loadConfig();
    await loadStatus();
    await loadPickers();
  } catch (err) {
    reportFailure(err);
  }
  setSystem(status.system);
  setLanguage(config.language);
  applyTheme(config.theme);

  initStatus({ startScan });
  initScan();
  initLists();
  initTools();
  initLogs();
  initSettings();
  initAbout();
  installHooks();

  // The engine starts once the page is ready; wait for the event stream so
  // its first entries reach the page, but not for ever. The log is read
  // after the stream is asked for, so that no entry falls between the two.
  let ready = false;
  const readyOnce = () => {
    if (ready) return;
    ready = true;
    bridge.call("init_ui_ready").catch(() => {});
  };
  bridge.connectEvents((live) => {
    setLive(live);
    if (live) readyOnce();
  });
  setTimeout(readyOnce, 3000);
  try {
    await loadLogs();
  } catch (err) {
    reportFailure(err);
  }
  document.body.dataset.ready = "true";
}

start();
