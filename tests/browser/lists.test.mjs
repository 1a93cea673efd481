// The quarantine, whitelist and pop-up rule views in a real browser, driving
// the real program: files are quarantined, copied out, trusted and released
// through the page, and the lists follow every change live.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { dialogStandIn, missing, startSession, waitFor } from "./harness.mjs";

const modeOf = (file) => fs.statSync(file).mode & 0o7777;

describe("list views", { skip: missing ? `missing ${missing}` : false }, () => {
  let s, tmp, page, callApi, configFile, answers, files;

  const readConfig = () => JSON.parse(fs.readFileSync(configFile, "utf8"));
  const listed = (key) => (readConfig()[key] || []).map((e) => (typeof e === "string" ? e : e.file || e.exe || e.title));
  const show = (view) => page.click(`.nav-item[data-view=${view}]`);
  const row = (view, value) => `#view-${view} tbody tr[data-value="${value}"]`;
  // What the desktop's folder picker answers next.
  const answerFolder = (folder) => fs.writeFileSync(path.join(answers, "folder"), `${folder}\n`);
  // Pop-up rules come from the capture on Windows only: here they are in the
  // configuration the program starts with.
  const rules = [
    { exe: "setup.exe", class: "", title: "Offer" },
    { exe: "", class: "AdClass", title: "Ad window" },
  ];

  before(async () => {
    // The desktop's folder picker answers with what answerFolder wrote.
    s = await startSession({
      prepare: (dir) => {
        for (const sub of ["answers", "files", "out"]) fs.mkdirSync(path.join(dir, sub));
        fs.mkdirSync(path.join(dir, "data", "ZUVO"));
        fs.writeFileSync(path.join(dir, "data", "ZUVO", "Config.json"), JSON.stringify({ block_list: rules }));
        return dialogStandIn(dir, `case "$*" in *--directory*) cat "${path.join(dir, "answers")}/folder"; exit 0;; esac\nexit 1`);
      },
    });
    ({ tmp, page, callApi } = s);
    configFile = path.join(tmp, "data", "ZUVO", "Config.json");
    answers = path.join(tmp, "answers");
    files = path.join(tmp, "files");
  });

  after(async () => {
    await s?.stop();
  });

  test("a typed path is quarantined, locked, and copied out under a free name", async () => {
    const file = path.join(files, "a.exe");
    fs.writeFileSync(file, "MZ quarantined");
    fs.chmodSync(file, 0o644);
    fs.writeFileSync(path.join(tmp, "out", "a.exe"), "already there");

    await show("quarantine");
    await page.fill("#view-quarantine-path", file);
    await page.click("#view-quarantine form button[type=submit]");
    await page.waitForSelector(row("quarantine", file));
    await page.waitForSelector('.toast:has-text("Quarantined 1")');
    assert.deepEqual(listed("quarantine"), [file]);
    // Added by hand: nothing was found in it.
    assert.equal(await page.textContent(`${row("quarantine", file)} td.detection`), "Added by you");
    // Held against every other program: no permission left while locked.
    await waitFor("the file locked", () => modeOf(file) === 0);

    answerFolder(path.join(tmp, "out"));
    await page.check(`${row("quarantine", file)} input[type=checkbox]`);
    // Warned first: the copy is the threat. Saying no copies nothing.
    await page.click("#view-quarantine button[data-i18n='lists.extract']");
    await page.waitForSelector("#confirm-dialog[open]");
    assert.match(await page.textContent("#confirm-text"), /The copy is the threat itself/);
    await page.click("#confirm-dialog button[value=cancel]");
    assert.deepEqual(fs.readdirSync(path.join(tmp, "out")), ["a.exe"]);
    await page.click("#view-quarantine button[data-i18n='lists.extract']");
    await page.click("#confirm-dialog button[value=copy]");
    await page.waitForSelector('.toast:has-text("Copied")');
    assert.equal(fs.readFileSync(path.join(tmp, "out", "a (1).exe"), "utf8"), "MZ quarantined");
    assert.equal(modeOf(path.join(tmp, "out", "a (1).exe")), 0o644);
    await waitFor("the source locked again", () => modeOf(file) === 0);

    await show("logs");
    await page.waitForSelector(`#logs-table tr[data-action="File Extract"] td.action:text-is("File copied out")`);
  });

  test("a relative path is refused by the page and by the back end", async () => {
    await show("whitelist");
    await page.fill("#view-whitelist-path", "tools/a.exe");
    await page.click("#view-whitelist form button[type=submit]");
    await page.waitForSelector('.toast:has-text("Type a full path")');
    assert.equal(await page.inputValue("#view-whitelist-path"), "tools/a.exe");
    for (const files of [["a.exe"], "./a.exe", ["/abs/ok.exe", "../b.exe"]]) {
      const { status, body } = await callApi("manage_named_list", ["quarantine", files]);
      assert.equal(status, 400, JSON.stringify(files));
      assert.match(body.error, /not a full path/);
    }
    assert.deepEqual(listed("white_list").filter((p) => !p.startsWith("/")), []);
    assert.ok(!listed("quarantine").includes("/abs/ok.exe"), "nothing of a refused call is kept");
  });

  test("trusting a quarantined file asks first, then moves it between the views live", async () => {
    const file = path.join(files, "a.exe");
    await show("whitelist");
    await page.fill("#view-whitelist-path", file);
    await page.click("#view-whitelist form button[type=submit]");
    // Saying no changes nothing.
    await page.waitForSelector("#confirm-dialog[open]");
    assert.match(await page.textContent("#confirm-text"), /was found to be a threat/);
    await page.click("#confirm-dialog button[value=cancel]");
    assert.deepEqual(listed("quarantine"), [file]);
    await page.click("#view-whitelist form button[type=submit]");
    await page.click("#confirm-dialog button[value=ok]");
    await page.waitForSelector(row("whitelist", file));
    await page.waitForSelector('.toast:has-text("Added 1 to the whitelist")');
    await show("quarantine");
    await waitFor("the quarantine row gone", async () => (await page.$(row("quarantine", file))) === null);
    assert.deepEqual(listed("quarantine"), []);
    assert.ok(listed("white_list").includes(file));
    assert.equal(modeOf(file), 0o644, "released when it left the quarantine");
    assert.equal(fs.readFileSync(file, "utf8"), "MZ quarantined");
  });

  test("a folder added by the picker is whitelisted and removed again", async () => {
    const folder = path.join(files, "tools");
    fs.mkdirSync(folder);
    answerFolder(folder);
    await show("whitelist");
    await page.click("#view-whitelist button[data-i18n='lists.add_folder']");
    await page.waitForSelector(row("whitelist", folder));
    assert.ok(listed("white_list").includes(folder));

    await page.check(`${row("whitelist", folder)} input[type=checkbox]`);
    // The list changing meanwhile keeps the tick.
    const other = path.join(files, "other-tool.exe");
    fs.writeFileSync(other, "MZ");
    assert.equal((await callApi("manage_named_list", ["white_list", [other]])).body, 1);
    await page.waitForSelector(row("whitelist", other));
    assert.equal(await page.isChecked(`${row("whitelist", folder)} input[type=checkbox]`), true);
    await page.click("#view-whitelist button[data-i18n='lists.remove']");
    await waitFor("the row gone", async () => (await page.$(row("whitelist", folder))) === null);
    assert.ok(!listed("white_list").includes(folder));
    assert.ok(listed("white_list").includes(other));
  });

  test("pop-up rules are removed by program name", async () => {
    // The page cannot set a list the list operations own.
    assert.equal((await callApi("update_config", ["block_list", []])).status, 400);
    await show("popups");
    await page.waitForSelector(row("popups", "setup.exe"));
    await page.check(`${row("popups", "setup.exe")} input[type=checkbox]`);
    await page.click("#view-popups button[data-i18n='lists.remove']");
    await waitFor("the rule gone", async () => (await page.$(row("popups", "setup.exe"))) === null);
    assert.deepEqual(readConfig().block_list, [rules[1]]);
    assert.ok(await page.$(row("popups", "Ad window")));
  });

  test("without a display to look at, capture is not offered and the page says why", async () => {
    // The session's display cannot be opened: no window can be seen or closed.
    const support = await callApi("get_popup_support", []);
    assert.equal(support.status, 200);
    assert.equal(support.body.available, false);
    assert.match(support.body.reason, /cannot be opened/);
    await show("popups");
    const note = "#view-popups p[data-i18n='lists.popups.unavailable']";
    await page.waitForSelector(note, { state: "visible" });
    assert.equal(await page.getAttribute(note, "title"), support.body.reason);
    assert.ok(await page.isDisabled("#view-popups button[data-i18n='lists.capture']"));
    assert.deepEqual((await callApi("capture_popup_window", [])).body, { rule: null, reason: "popups.capture.nothing" });
    // A rule stored through the bridge is listed once.
    const rule = { exe: "ad.exe", class: "AdClass", title: "Offer" };
    assert.equal((await callApi("add_popup_rule", [rule])).body, true);
    assert.equal((await callApi("add_popup_rule", [rule])).body, false);
    assert.deepEqual(readConfig().block_list.slice(-1), [rule]);
  });

  test("quitting leaves quarantined files unusable", async () => {
    const file = path.join(files, "b.exe");
    fs.writeFileSync(file, "MZ");
    fs.chmodSync(file, 0o600);
    assert.equal((await callApi("manage_named_list", ["quarantine", [file]])).body, 1);
    assert.equal(modeOf(file), 0);
    const exited = new Promise((resolve) => s.zuvo.once("exit", resolve));
    // Quitting is the program's own (its tray, or a second start with
    // -quit); the page cannot end it.
    assert.equal((await callApi("close", [])).status, 404);
    assert.equal(s.second(["-quit"]).status, 0);
    assert.equal(await exited, 0);
    // The quarantine holds while the program is closed; the file gets its
    // mode back only when it leaves the list.
    assert.equal(modeOf(file), 0);
  });
});

// A later start of the program, with a fresh page that never saw the scan:
// the name comes from the entry the back end stored.
describe("a quarantine kept from an earlier run", { skip: missing ? `missing ${missing}` : false }, () => {
  let s, file;
  before(async () => {
    s = await startSession({
      prepare: (dir) => {
        file = path.join(dir, "kept.exe");
        fs.writeFileSync(file, "MZ kept");
        fs.mkdirSync(path.join(dir, "data", "ZUVO"));
        const quarantine = [{ file, time: 1700000000, label: "Trojan.Kept" }];
        fs.writeFileSync(path.join(dir, "data", "ZUVO", "Config.json"), JSON.stringify({ quarantine }));
        return {};
      },
    });
  });
  after(async () => {
    // Quit first: the program gives the locked file back.
    if (s) {
      const exited = new Promise((resolve) => s.zuvo.once("exit", resolve));
      s.second(["-quit"]);
      await exited;
    }
    await s?.stop();
  });

  test("names each entry's detection and says what the lock does here", async () => {
    await s.page.click(".nav-item[data-view=quarantine]");
    await s.page.waitForSelector(`#view-quarantine tbody tr[data-value="${file}"] td.detection:text-is("Trojan.Kept")`);
    await waitFor("the file locked", () => modeOf(file) === 0);
    assert.match(await s.page.textContent("#view-quarantine p.lead"), /Root can still read them/);
  });
});

// An X server of the test's own; resolves once it tells its display.
async function startXvfb() {
  const xvfb = spawn("/usr/bin/Xvfb", ["-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "800x600x24"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const display = await new Promise((resolve, reject) => {
    let out = "";
    xvfb.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("\n")) resolve(`:${out.trim()}`);
    });
    setTimeout(() => reject(new Error("Xvfb did not start")), 10000);
  }).catch((error) => {
    xvfb.kill();
    throw error;
  });
  return { xvfb, display };
}

// Pop-up capture on an X server of the test's own, driven by xdotool; the
// server has no tray of either kind and the session no bus.
const captureTools = ["/usr/bin/Xvfb", "/usr/bin/xdotool"].filter((p) => !fs.existsSync(p)).join(", ");
describe("on an X display of the test's own", { skip: missing ? `missing ${missing}` : captureTools ? `missing ${captureTools}` : false }, () => {
  let s, xvfb, display;
  before(async () => {
    ({ xvfb, display } = await startXvfb());
    s = await startSession({ args: ["-headless"], prepare: () => ({ DISPLAY: display }) });
  });
  after(async () => {
    await s?.stop();
    xvfb?.kill();
  });

  test("counts down while it waits, and a capture that got nothing says so", async () => {
    const support = (await s.callApi("get_popup_support", [])).body;
    assert.equal(support.available, true, support.reason);
    await s.page.click(".nav-item[data-view=popups]");
    await s.page.click("#view-popups button[data-i18n='lists.capture']");
    const prompt = "#view-popups .capture-prompt";
    await s.page.waitForSelector(prompt, { state: "visible" });
    assert.match(await s.page.textContent(prompt), /^Click the window to block\. \d+ seconds left/);
    const first = Number(await s.page.getAttribute(prompt, "data-seconds"));
    assert.ok(first > 0 && first <= support.capture_seconds, String(first));
    await waitFor("the count going down", async () => Number(await s.page.getAttribute(prompt, "data-seconds")) < first, 3000);
    assert.ok(await s.page.isDisabled("#view-popups button[data-i18n='lists.capture']"), "one capture at a time");
    // Escape ends the capture with nothing picked.
    await waitFor("the capture over", async () => {
      spawnSync("/usr/bin/xdotool", ["key", "Escape"], { env: { ...process.env, DISPLAY: display }, timeout: 5000 });
      return s.page.isHidden(prompt);
    });
    await s.page.waitForSelector('.toast:has-text("no rule was made")');
    assert.deepEqual((await s.callApi("get_config", [])).body.block_list, []);

    // A rule that is stored is logged by its program, never as "0 files".
    assert.equal((await s.callApi("add_popup_rule", [{ exe: "ad.exe", class: "AdClass", title: "Offer" }])).body, true);
    await s.page.click(".nav-item[data-view=logs]");
    await s.page.waitForSelector('#logs-table tr td:has-text("Added a pop-up rule for ad.exe")');
    assert.doesNotMatch(await s.page.textContent("#logs-table"), /Added 0/);
  });

  test("with no tray on the desktop the status view says so and close no longer reads as hiding", async () => {
    assert.deepEqual((await s.callApi("get_tray_state", [])).body, { shown: false });
    await s.page.click(".nav-item[data-view=status]");
    await s.page.waitForSelector("#tray-state", { state: "visible" });
    assert.match(await s.page.textContent("#tray-state"), /closing the window minimises it/);
    assert.equal(await s.page.getAttribute("#btn-hide", "aria-label"), "Minimize (this desktop has no tray)");
    // The language changes it with everything else.
    await s.callApi("update_config", ["language", "french_switch"]);
    await waitFor("the French label", async () => /^Réduire/.test((await s.page.getAttribute("#btn-hide", "aria-label")) || ""));
    await s.callApi("update_config", ["language", "english_switch"]);
  });
});

// The older X11 system tray only (trayer, an XEmbed host) and no session
// bus: the icon docks there, and the window may hide behind it.
const trayTools = ["/usr/bin/Xvfb", "/usr/bin/trayer", "/usr/bin/xwininfo"].filter((p) => !fs.existsSync(p)).join(", ");
describe("with only an X11 system tray", { skip: missing ? `missing ${missing}` : trayTools ? `missing ${trayTools}` : false }, () => {
  let s, xvfb, trayer, display;
  before(async () => {
    ({ xvfb, display } = await startXvfb());
    const env = { ...process.env, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: "" };
    trayer = spawn("/usr/bin/trayer", ["--edge", "top", "--widthtype", "pixel", "--width", "200"], { env, stdio: "ignore" });
    // The tray owns its selection once its window is up.
    await waitFor("trayer's window", () => /trayer/i.test(spawnSync("/usr/bin/xwininfo", ["-root", "-tree"], { env, encoding: "utf8" }).stdout || ""));
    s = await startSession({ args: ["-headless"], prepare: () => ({ DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: "" }) });
  });
  after(async () => {
    await s?.stop();
    trayer?.kill();
    xvfb?.kill();
  });

  test("the icon docks in it and the status view says nothing is missing", async () => {
    await waitFor("the icon shown", async () => (await s.callApi("get_tray_state", [])).body.shown === true);
    // The docked icon is a window of ours inside the tray's.
    const tree = spawnSync("/usr/bin/xwininfo", ["-root", "-tree"], { env: { ...process.env, DISPLAY: display }, encoding: "utf8" }).stdout;
    assert.match(tree, /"ZUVO Security": \("ZUVO"/);
    await s.page.reload();
    await s.page.waitForSelector("body[data-ready=true]");
    await s.page.click(".nav-item[data-view=status]");
    assert.equal(await s.page.isHidden("#tray-state"), true);
    assert.equal(await s.page.getAttribute("#btn-hide", "aria-label"), "Hide to tray");
  });
});
