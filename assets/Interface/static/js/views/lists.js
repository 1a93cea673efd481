// The user's lists: quarantine and whitelist (paths) and the pop-up rules.
// They are read from the configuration; changes go through the list
// operations, after which the configuration is read again. Every change
// ends with a short notice; trusting a file found to be a threat asks first.
import { call, has, onAvailability } from "../bridge.js";
import { detectionName } from "../event_text.js";
import { applyTexts, onLanguage, t } from "../i18n.js";
import { config, loadConfig, onConfig, pickers } from "../state.js";
import { askPath, chooseDialog, confirmDialog, el, formatTime, reportFailure, toast } from "../ui.js";
import { lastEntryAbout, onLogs } from "./logs.js";

// Entries of the log that say a file is a threat.
const THREAT_ACTIONS = ["Virus Detected", "File Block", "Process Block", "Process DLL Block", "Network Block", "Driver Block"];

// A full path: a drive, a share, or the root. Anything else would be taken
// relative to the program's own working folder, which means nothing here.
export function isFullPath(path) {
  return /^([a-zA-Z]:[\\/]|[\\/])/.test(path);
}

const sameForm = (path) => String(path || "").replace(/\\/g, "/").replace(/\/+$/, "");

// What is known about a file being a threat: its name, when it was found.
function threatInfo(path) {
  const entry = lastEntryAbout(path, THREAT_ACTIONS);
  const name = detectionName(path);
  if (!entry && !name) return null;
  return { name, time: entry ? entry.time_str : "" };
}

function detectionText(entry) {
  // The back end keeps the name with the entry; the page's own memory and
  // the log cover entries older than that.
  const stored = entry && typeof entry.label === "string" ? entry.label : "";
  const info = threatInfo(entryPath(entry));
  if (!info && !stored) return t("lists.added_by_user");
  const name = stored || (info && info.name) || t("lists.threat_unnamed");
  if (!info) return name;
  return info.time ? t("lists.found_at", { name, time: info.time }) : name;
}

function entryPath(entry) {
  if (typeof entry === "string") return entry;
  return entry && typeof entry.file === "string" ? entry.file : "";
}

// The value by which an entry is removed: its file, program or title.
function entryValue(entry) {
  if (typeof entry === "string") return entry;
  if (!entry || typeof entry !== "object") return "";
  return entry.file || entry.exe || entry.title || "";
}

function button(key, onclick, extra = {}) {
  return el("button", { type: "button", dataset: { i18n: key }, text: t(key), onclick, ...extra });
}

class ListView {
  constructor({ id, listKey, description, columns, kind }) {
    this.listKey = listKey;
    this.kind = kind;
    this.columns = columns;
    this.section = document.getElementById(id);
    this.tbody = el("tbody");
    this.selectAll = el("input", { type: "checkbox", "data-i18n-label": "scan.select_all", onchange: () => this.toggleAll() });
    this.table = el(
      "table",
      { class: "table" },
      el(
        "thead",
        {},
        el("tr", {}, el("th", { class: "check" }, this.selectAll), ...columns.map((c) => el("th", { dataset: { i18n: c.title } }))),
      ),
      this.tbody,
    );
    this.empty = el("p", { class: "empty", dataset: { i18n: "lists.empty" } });
    this.note = el("p", { class: "note", dataset: { i18n: "lists.unavailable" }, hidden: true });
    this.removeButton = button("lists.remove", () => this.remove());
    this.toolbar = el("div", { class: "toolbar" });
    // Each control works as soon as the operations it calls exist.
    this.needs = new Map([[this.removeButton, ["remove_list_items"]]]);

    if (kind === "paths") {
      this.input = el("input", { type: "text", id: `${id}-path`, dir: "ltr", "data-i18n-placeholder": "lists.path.placeholder" });
      const addPath = el("button", { type: "submit", dataset: { i18n: "lists.add_path" } });
      this.form = el("form", { class: "path-row", onsubmit: (e) => this.addTyped(e) }, this.input, addPath);
      const addFiles = button("lists.add_files", () => this.addPicked("select_files"));
      const addFolder = button("lists.add_folder", () => this.addPicked("select_folder"));
      this.toolbar.append(addFiles, addFolder);
      for (const control of [addFiles, addFolder, addPath, this.input]) this.needs.set(control, ["manage_named_list"]);
      if (listKey === "quarantine") {
        this.extractButton = button("lists.extract", () => this.extract());
        this.toolbar.append(this.extractButton);
        this.needs.set(this.extractButton, ["extract_list_items", "select_folder"]);
      }
    } else {
      this.captureButton = button("lists.capture", () => this.capture());
      this.toolbar.append(this.captureButton);
      this.needs.set(this.captureButton, ["capture_popup_window", "add_popup_rule"]);
      // Where windows cannot be seen (a Wayland session) the view says so
      // and offers no capture; the back end says why.
      this.support = null;
      this.supportNote = el("p", { class: "note", dataset: { i18n: "lists.popups.unavailable" }, hidden: true });
      // While a capture waits: what to do, and how long is left.
      this.capturePrompt = el("p", { class: "note capture-prompt", role: "status", hidden: true });
      this.loadSupport();
    }
    this.toolbar.append(el("span", { class: "spacer" }), this.removeButton);

    this.lead = el("p", { class: "lead", dataset: { i18n: description } });
    this.section.append(
      el("h1", { dataset: { i18n: `nav.${id.replace("view-", "")}` } }),
      this.lead,
      this.note,
      this.supportNote || "",
      this.capturePrompt || "",
      this.form || "",
      this.toolbar,
      el("div", { class: "table-wrap" }, this.table),
      this.empty,
    );
    applyTexts(this.section);
    if (listKey === "quarantine") this.loadLockText();
  }

  // What the lock does differs by system: the back end names the text.
  async loadLockText() {
    if (!has("get_quarantine_lock")) return;
    try {
      const key = await call("get_quarantine_lock");
      if (typeof key !== "string" || !key) return;
      this.lead.dataset.i18n = key;
      this.lead.textContent = t(key);
    } catch {
      // The general text stays.
    }
  }

  async loadSupport() {
    if (!has("get_popup_support")) return;
    try {
      this.support = await call("get_popup_support");
    } catch {
      this.support = null;
    }
    this.renderButtons();
  }

  entries() {
    const list = config[this.listKey];
    return Array.isArray(list) ? list : [];
  }

  render() {
    // The list changes under the user (another window, the program's own
    // entries): rows that stay keep their ticks.
    const ticked = new Set(this.selected());
    const rows = this.entries().map((entry) => {
      const box = el("input", { type: "checkbox", onchange: () => this.renderButtons() });
      const value = entryValue(entry);
      box.checked = ticked.has(value);
      box.setAttribute("aria-label", value);
      const cells = this.columns.map((c) => el("td", { class: c.class || "", dir: c.ltr ? "ltr" : null, text: c.value(entry), title: c.value(entry) }));
      return el("tr", { dataset: { value } }, el("td", { class: "check" }, box), ...cells);
    });
    this.tbody.replaceChildren(...rows);
    this.table.hidden = rows.length === 0;
    this.empty.hidden = rows.length > 0;
    this.renderButtons();
  }

  renderButtons() {
    const rows = [...this.tbody.querySelectorAll("tr")];
    const selected = rows.filter((r) => r.querySelector("input").checked);
    for (const [control, names] of this.needs) {
      const needsSelection = control === this.removeButton || control === this.extractButton;
      control.disabled = !names.every((name) => has(name)) || (needsSelection && selected.length === 0);
    }
    if (this.supportNote) {
      const unavailable = Boolean(this.support && !this.support.available);
      this.supportNote.hidden = !unavailable;
      this.supportNote.title = unavailable ? this.support.reason || "" : "";
      if (unavailable) this.captureButton.disabled = true;
    }
    // Nothing about the list can be changed: say so.
    this.note.hidden = has("remove_list_items");
    this.selectAll.checked = rows.length > 0 && selected.length === rows.length;
    this.selectAll.disabled = rows.length === 0;
  }

  selected() {
    return [...this.tbody.querySelectorAll("tr")].filter((r) => r.querySelector("input").checked).map((r) => r.dataset.value);
  }

  toggleAll() {
    for (const box of this.tbody.querySelectorAll("input")) box.checked = this.selectAll.checked;
    this.renderButtons();
  }

  async run(work) {
    try {
      await work();
    } catch (err) {
      reportFailure(err);
    }
    await loadConfig().catch(() => {});
  }

  addPicked(picker) {
    return this.run(async () => {
      let paths;
      if (pickers) {
        paths = await call(picker);
      } else {
        const typed = await askPath(t(picker === "select_files" ? "path.ask_file" : "path.ask_folder"));
        paths = typed ? [typed] : [];
      }
      if (Array.isArray(paths) && paths.length) await this.add(paths);
    });
  }

  addTyped(event) {
    event.preventDefault();
    const path = this.input.value.trim();
    if (!path) return;
    if (!isFullPath(path)) {
      toast(t("lists.relative"), "warn");
      this.input.focus();
      return;
    }
    return this.run(async () => {
      if (await this.add([path])) this.input.value = "";
    });
  }

  // Adds the paths after asking, for the whitelist, about any that were
  // found to be threats. False when the user said no.
  async add(paths) {
    if (this.listKey === "white_list") {
      const quarantined = new Set((config.quarantine || []).map((e) => sameForm(entryPath(e))));
      const risky = paths.filter((p) => quarantined.has(sameForm(p)) || threatInfo(p));
      if (risky.length) {
        const question =
          risky.length === 1
            ? t("lists.confirm_trust_one", { file: risky[0] })
            : t("lists.confirm_trust", { count: risky.length });
        if (!(await confirmDialog(question))) return false;
      }
    }
    let added;
    try {
      added = await call("manage_named_list", this.listKey, paths, "add");
    } catch (err) {
      if (err && err.status === 400) {
        toast(t("lists.relative"), "warn");
        return false;
      }
      throw err;
    }
    toast(added > 0 ? t(`lists.added.${this.listKey}`, { count: added }) : t("lists.already"), added > 0 ? "info" : "warn");
    return true;
  }

  remove() {
    const values = this.selected();
    if (!values.length) return;
    if (this.listKey === "quarantine") return this.release(values);
    return this.run(async () => {
      const removed = await call("remove_list_items", this.listKey, values);
      toast(t(removed ? "lists.removed" : "lists.nothing_removed", { count: values.length }), removed ? "info" : "warn");
    });
  }

  // Taking files out of the quarantine asks first: file protection would
  // take a threat again at once unless it is also trusted.
  async release(values) {
    const choices = [{ value: "remove", key: "lists.remove" }];
    if (has("allow_list_items")) choices.push({ value: "allow", key: "lists.remove_allow" });
    const answer = await chooseDialog(t("lists.confirm_remove", { count: values.length }), choices);
    if (!answer) return;
    return this.run(async () => {
      if (answer === "allow") {
        const released = await call("allow_list_items", values);
        toast(released ? t("lists.allowed", { count: released }) : t("lists.nothing_removed"), released ? "info" : "warn");
        return;
      }
      const removed = await call("remove_list_items", this.listKey, values);
      toast(t(removed ? "lists.removed" : "lists.nothing_removed", { count: values.length }), removed ? "info" : "warn");
    });
  }

  async extract() {
    const paths = this.selected();
    if (!paths.length) return;
    // The copy is runnable: said before anything is picked or copied.
    if (!(await chooseDialog(t("lists.confirm_extract"), [{ value: "copy", key: "lists.extract_anyway" }]))) return;
    return this.run(async () => {
      // Without a system picker the page asks for the folder itself.
      let dest;
      if (pickers) {
        const folder = await call("select_folder");
        dest = Array.isArray(folder) && folder.length ? folder[0] : null;
      } else {
        dest = await askPath(t("path.ask_dest"));
      }
      if (!dest) return;
      const ok = await call("extract_list_items", paths, dest);
      toast(t(ok ? "lists.extracted" : "lists.extract_failed"), ok ? "info" : "warn");
    });
  }

  // The program steps aside while the user clicks the window to block; the
  // page counts down the time the back end waits, then says what came of it.
  capture() {
    const total = Number(this.support && this.support.capture_seconds) || 30;
    const end = Date.now() + total * 1000;
    const tick = () => {
      const seconds = Math.max(0, Math.ceil((end - Date.now()) / 1000));
      this.capturePrompt.textContent = t("popups.capture.prompt", { seconds });
      this.capturePrompt.dataset.seconds = String(seconds);
    };
    tick();
    this.capturePrompt.hidden = false;
    this.captureButton.disabled = true;
    const timer = setInterval(tick, 250);
    return this.run(async () => {
      let answer;
      try {
        answer = await call("capture_popup_window");
      } finally {
        clearInterval(timer);
        this.capturePrompt.hidden = true;
        this.captureButton.disabled = false;
      }
      const rule = answer && answer.rule;
      if (!rule) {
        const reason = (answer && answer.reason) || "popups.capture.nothing";
        toast(t(reason, { seconds: total }), "warn");
        return;
      }
      const added = await call("add_popup_rule", rule);
      const name = rule.exe || rule.title || rule.class;
      toast(t(added ? "popups.capture.added" : "popups.capture.exists", { name }), added ? "info" : "warn");
    });
  }
}

export function initLists() {
  const pathColumns = [
    { title: "lists.col.path", class: "path", ltr: true, value: entryPath },
    { title: "lists.col.added", class: "time", value: (e) => formatTime(e && e.time) },
  ];
  const quarantineColumns = [
    pathColumns[0],
    { title: "lists.col.detection", class: "detection", value: detectionText },
    pathColumns[1],
  ];
  const views = [
    new ListView({ id: "view-quarantine", listKey: "quarantine", description: "lists.quarantine.desc", columns: quarantineColumns, kind: "paths" }),
    new ListView({ id: "view-whitelist", listKey: "white_list", description: "lists.whitelist.desc", columns: pathColumns, kind: "paths" }),
    new ListView({
      id: "view-popups",
      listKey: "block_list",
      description: "lists.popups.desc",
      kind: "rules",
      columns: [
        { title: "lists.col.exe", ltr: true, value: (e) => (e && e.exe) || "" },
        { title: "lists.col.class", ltr: true, value: (e) => (e && e.class) || "" },
        { title: "lists.col.title", value: (e) => (e && e.title) || "" },
      ],
    }),
  ];
  const renderAll = () => views.forEach((v) => v.render());
  onConfig(renderAll);
  onLanguage(renderAll);
  onAvailability(renderAll);
  // The log says what was found in each quarantined file.
  onLogs(() => views[0].render());
  renderAll();
}
