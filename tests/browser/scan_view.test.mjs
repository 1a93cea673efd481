// The scan, status, first-run and About views as a user meets them, in a
// real browser on the real program: outcomes by colour, progress, a reload
// that keeps the results, typed paths where no picker exists.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

// As root every file can be read: the program then runs without the
// capabilities that override file modes, so an unreadable file stays so.
const realZuvo = process.env.ZUVO_BIN;
if (realZuvo && process.getuid?.() === 0 && spawnSync("setpriv", ["--version"]).status === 0) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zuvo-nodac-"));
  const wrapper = path.join(dir, "zuvo");
  fs.writeFileSync(
    wrapper,
    `#!/bin/sh\nexec setpriv --bounding-set -dac_override,-dac_read_search "${realZuvo}" "$@"\n`,
  );
  fs.chmodSync(wrapper, 0o755);
  process.env.ZUVO_BIN = wrapper;
}
const { missing, startSession, waitFor } = await import("./harness.mjs");

const OUT = process.env.ZUVO_TEST_OUTPUT || path.resolve("build/test-output/scan_view");
const EICAR = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

describe("scan, status, first-run and About views", { skip: missing ? `missing ${missing}` : false }, () => {
  let s;
  const show = (view) => s.page.click(`.nav-item[data-view=${view}]`);
  const outcome = () => s.page.getAttribute("#scan-outcome", "data-outcome");
  // The colour the page's theme gives `name`, as the browser computes it.
  const themeColour = (name) =>
    s.page.evaluate((n) => {
      const probe = document.createElement("span");
      probe.style.color = `var(${n})`;
      document.body.append(probe);
      const c = getComputedStyle(probe).color;
      probe.remove();
      return c;
    }, name);
  const shoot = async (name) => {
    fs.mkdirSync(OUT, { recursive: true });
    for (const theme of ["light", "dark"]) {
      await s.page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
      await s.page.screenshot({ path: path.join(OUT, `${name}-${theme}.png`), fullPage: true });
    }
    await s.page.evaluate(() => (document.documentElement.dataset.theme = "light"));
  };
  async function scanTyped(target) {
    await show("scan");
    await s.page.fill("#scan-path", target);
    await s.page.click("#scan-path-go");
    await s.page.waitForSelector("#view-scan[data-running=false] #scan-outcome:not([hidden])");
    await waitFor("an outcome", async () => (await outcome()) !== "none");
  }

  before(async () => {
    // No display: no picker can be shown, and the page must ask for paths.
    s = await startSession({ prepare: () => ({ DISPLAY: "" }) });
    await s.page.setViewportSize({ width: 1280, height: 800 });
  });
  after(async () => {
    await s?.stop();
  });

  test("first-run setup saves the chosen switches and is not shown again", async () => {
    await s.page.waitForSelector("#setup:not([hidden])");
    const cloud = await s.page.textContent("#setup-optional");
    assert.match(cloud, /https:\/\/cloud\.zuvo\.example/);
    assert.match(cloud, /SHA-256/);
    assert.equal(await s.page.isChecked("#setup-cloud_switch"), false);
    assert.equal(await s.page.isChecked("#setup-extension_switch"), true);
    await shoot("first-run");
    // Rule scanning on; every protection left off (none is started here);
    // cloud analysis stays off.
    for (const box of await s.page.$$("#setup-recommended input[data-setup-key]")) {
      const key = await box.getAttribute("data-setup-key");
      if (key !== "extension_switch") await box.uncheck();
    }
    await s.page.click("#setup-save");
    await s.page.waitForSelector("#setup", { state: "hidden" });
    const config = (await s.callApi("get_config", [])).body;
    assert.equal(config.first_launch, false);
    assert.equal(config.extension_switch, true);
    assert.equal(config.cloud_switch, false);
    for (const key of ["process_switch", "document_switch", "system_switch", "network_switch"]) {
      assert.equal(config[key], false, key);
    }
    await s.page.reload();
    await s.page.waitForSelector("body[data-ready=true]");
    assert.equal(await s.page.isHidden("#setup"), true);
  });

  test("a detection and an unreadable file: a red summary with both counts, kept over a reload", async () => {
    const folder = path.join(s.tmp, "mixed");
    fs.mkdirSync(folder);
    const sample = path.join(folder, "sample.exe");
    fs.writeFileSync(sample, EICAR);
    const locked = path.join(folder, "locked.exe");
    fs.writeFileSync(locked, "MZ not for reading");
    fs.chmodSync(locked, 0o000);

    await scanTyped(folder);
    assert.equal(await outcome(), "threats");
    assert.equal(await s.page.textContent("#scan-outcome-title"), "Threats found");
    const summary = await s.page.textContent("#scan-summary");
    assert.match(summary, /^1 threat found; 2 files judged, 1 could not be scanned; \d s$/);
    const red = await themeColour("--danger");
    assert.equal(await s.page.$eval("#scan-outcome", (e) => getComputedStyle(e).color), red);
    assert.match(await s.page.textContent("#scan-stats"), /^2 files judged · /);
    const rows = () =>
      s.page.$$eval("#results-table tbody tr", (all) => all.map((r) => [r.dataset.path, r.querySelector(".label .badge").textContent]));
    assert.deepEqual(await rows(), [[sample, "Eicar:WinPE/Unknown.100!yr"]]);
    await shoot("scan-threats");

    await s.page.reload();
    await s.page.waitForSelector("body[data-ready=true]");
    await show("scan");
    await s.page.waitForSelector("#results-table tbody tr");
    assert.deepEqual(await rows(), [[sample, "Eicar:WinPE/Unknown.100!yr"]]);
    assert.equal(await outcome(), "threats");
    assert.equal(await s.page.textContent("#scan-summary"), summary);

    // The status view has the last scan and the loaded engine.
    await show("status");
    assert.equal(await s.page.getAttribute("#status-scan", "data-outcome"), "threats");
    assert.match(await s.page.textContent("#status-scan-text"), /Threats found/);
    await waitFor("the engine loaded", async () => (await s.page.getAttribute("#status-engine", "data-state")) !== "waiting"
      && (await s.page.getAttribute("#status-engine", "data-state")) !== "loading");
    assert.match(await s.page.textContent("#status-engine-text"), /model loaded · \d+ rule files loaded/);
    await shoot("status");
    fs.chmodSync(locked, 0o600);
  });

  test("a quarantined file found again is shown as in quarantine", async () => {
    const folder = path.join(s.tmp, "held");
    fs.mkdirSync(folder);
    const sample = path.join(folder, "held.exe");
    fs.writeFileSync(sample, EICAR);
    assert.equal((await s.callApi("manage_named_list", ["quarantine", [sample], "add"])).body, 1);
    await scanTyped(folder);
    await waitFor("the quarantine mark", async () =>
      (await s.page.getAttribute(`#results-table tr[data-path="${sample}"]`, "data-quarantined")) === "true");
    assert.equal(await s.page.isVisible(`#results-table tr[data-path="${sample}"] .quarantined`), true);
    assert.equal((await s.callApi("manage_named_list", ["quarantine", [sample], "remove"])).body, 1);
  });

  test("a path that does not exist is an error, not a clean scan", async () => {
    const nowhere = path.join(s.tmp, "no-such-folder");
    await scanTyped(nowhere);
    assert.equal(await outcome(), "errors");
    assert.equal(await s.page.textContent("#scan-outcome-title"), "Some files could not be scanned");
    assert.equal(await s.page.textContent("#scan-missing"), `Not found: ${nowhere}`);
    assert.equal(await s.page.$eval("#scan-outcome", (e) => getComputedStyle(e).color), await themeColour("--danger"));
  });

  test("a stopped scan says it was stopped", async () => {
    const folder = path.join(s.tmp, "many");
    fs.mkdirSync(folder);
    // Files of their own content (none answered from the verdict cache) and
    // one worker: the scan runs long enough to be stopped half-way.
    const filler = Buffer.alloc(4096, 7);
    const count = 20000;
    for (let i = 0; i < count; i++) {
      filler.writeUInt32LE(i, 0);
      fs.writeFileSync(path.join(folder, `f${i}.exe`), filler);
    }
    assert.equal((await s.callApi("update_config", ["scan_workers", 1])).status, 200);
    await show("scan");
    await s.page.fill("#scan-path", folder);
    await s.page.click("#scan-path-go");
    await s.page.waitForSelector("#view-scan[data-running=true]");
    await s.page.click("#scan-stop");
    await s.page.waitForSelector("#view-scan[data-running=false] #scan-outcome:not([hidden])", { timeout: 60000 });
    await waitFor("the outcome", async () => (await outcome()) === "stopped");
    assert.equal(await s.page.textContent("#scan-outcome-title"), "Scan stopped");
    const summary = await s.page.textContent("#scan-summary");
    assert.match(summary, /found before the scan was stopped/);
    const scanned = Number(/(\d+) files? judged/.exec(summary)[1]);
    assert.ok(scanned < count, `stopped after ${scanned} of ${count}`);
    assert.equal(await s.page.$eval("#scan-outcome", (e) => getComputedStyle(e).color), await themeColour("--warn"));
    // The log says it stopped, never that it completed.
    const logs = (await s.callApi("get_logs", [])).body;
    assert.match(logs.filter((e) => e.action === "Scan Stopped").pop().detail, /^Found 0 viruses, scanned \d+ files/);
    fs.rmSync(folder, { recursive: true, force: true });
    assert.equal((await s.callApi("update_config", ["scan_workers", 0])).status, 200);
  });

  test("without a picker a typed full path starts the scan and a relative one is refused", async () => {
    assert.equal((await s.callApi("has_pickers", [])).body, false);
    const sample = path.join(s.tmp, "typed.exe");
    fs.writeFileSync(sample, EICAR);
    await show("scan");
    await s.page.click("#scan-kinds [data-method=file]");
    await s.page.waitForSelector("#path-dialog[open]");
    await s.page.fill("#path-dialog-input", "typed.exe");
    await s.page.click("#path-dialog-ok");
    assert.equal(await s.page.isVisible("#path-dialog-error"), true);
    assert.match(await s.page.textContent("#path-dialog-error"), /full path/);
    assert.equal(await s.page.isVisible("#path-dialog"), true);
    await s.page.fill("#path-dialog-input", sample);
    await s.page.click("#path-dialog-ok");
    await s.page.waitForSelector(`#results-table tr[data-path="${sample}"]`);
    await waitFor("the outcome", async () => (await outcome()) === "threats");

    // The typed path box refuses a relative path as well.
    await s.page.fill("#scan-path", "relative/folder");
    await s.page.click("#scan-path-go");
    await s.page.waitForSelector(".toast-warn");
    assert.equal(await s.page.getAttribute("#view-scan", "data-running"), "false");
    assert.equal(await s.page.isVisible(`#results-table tr[data-path="${sample}"]`), true);

    // Copy out of the quarantine asks for its folder the same way.
    const held = path.join(s.tmp, "copy-me.exe");
    fs.writeFileSync(held, "MZ copy me");
    const out = path.join(s.tmp, "copied");
    fs.mkdirSync(out);
    assert.equal((await s.callApi("manage_named_list", ["quarantine", [held], "add"])).body, 1);
    await show("quarantine");
    const row = `#view-quarantine tbody tr[data-value="${held}"]`;
    await s.page.waitForSelector(row);
    await s.page.check(`${row} input[type=checkbox]`);
    await s.page.click("#view-quarantine button[data-i18n='lists.extract']");
    // First the warning that the copy is the threat itself.
    await s.page.click("#confirm-dialog button[value=copy]");
    await s.page.waitForSelector("#path-dialog[open]");
    await s.page.fill("#path-dialog-input", "copied");
    await s.page.click("#path-dialog-ok");
    assert.equal(await s.page.isVisible("#path-dialog-error"), true);
    await s.page.fill("#path-dialog-input", out);
    await s.page.click("#path-dialog-ok");
    await waitFor("the copy", () => fs.existsSync(path.join(out, "copy-me.exe")));
    assert.equal((await s.callApi("manage_named_list", ["quarantine", [held], "remove"])).body, 1);
  });

  test("a smart scan started from the status view shows there", async () => {
    await show("status");
    const before = (await s.callApi("get_scan_state", [])).body.job;
    await s.page.click("#hero-scan");
    await waitFor("a new job", async () => (await s.callApi("get_scan_state", [])).body.job > before);
    // Running (with its count and rate) or, on a fast machine, already over.
    await waitFor("the job on the status view", async () =>
      ["running", "clean", "threats", "errors"].includes(await s.page.getAttribute("#status-scan", "data-outcome")));
    assert.equal(await s.page.isVisible("#view-status"), true);
    assert.match(await s.page.textContent("#status-scan-text"), /^(Scanning: \d+ files?, \d+ per second, \d+:\d\d|Scanning…|Last scan )/);
    await s.callApi("stop_scan", []);
    await waitFor("the end on the status view", async () =>
      (await s.page.getAttribute("#status-scan", "data-outcome")) !== "running", 30000);
    assert.match(await s.page.textContent("#status-scan-text"), /^Last scan /);
  });

  test("About names the versions, the model, the rule files and the data folders", async () => {
    await show("about");
    await s.page.waitForSelector('#about-rules tr[data-file="Eicar.yar"]');
    assert.equal(await s.page.getAttribute('#about-rules tr[data-file="Eicar.yar"]', "data-loaded"), "true");
    const model = await s.page.textContent("#about-model");
    assert.match(model, /model\.onnx/);
    assert.match(model, /Evaluated on\d{4}-\d\d-\d\d/);
    assert.match(model, /Detection \(held-out\)/);
    assert.match(model, /False positives \(held-out\)/);
    const about = (await s.callApi("get_about", [])).body;
    assert.match(await s.page.textContent("#about-paths"), new RegExp(about.paths.data.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));
    assert.match(await s.page.textContent("#about-program"), new RegExp(`ZUVO Security ${about.version}`));
    await shoot("about");
  });

  test("in French, Spanish and Arabic the menu and views fit at 1280x800", async () => {
    for (const language of ["french_switch", "spanish_switch", "arabic_switch"]) {
      assert.equal((await s.callApi("update_config", ["language", language])).status, 200);
      await s.page.reload();
      await s.page.waitForSelector("body[data-ready=true]");
      for (const view of ["status", "scan", "about"]) {
        await show(view);
        const cut = await s.page.$$eval(".nav-item, #view-" + view + " button, #view-" + view + " h1, #view-" + view + " h2", (all) =>
          all
            .filter((e) => e.offsetParent !== null)
            .filter((e) => {
              const r = e.getBoundingClientRect();
              return e.scrollWidth > e.clientWidth + 1 || r.left < -1 || r.right > innerWidth + 1;
            })
            .map((e) => e.textContent.trim()));
        assert.deepEqual(cut, [], `${language} ${view}`);
        await s.page.screenshot({ path: path.join(OUT, `${view}-${language}.png`) });
      }
    }
    assert.equal(await s.page.getAttribute("html", "dir"), "rtl");
    await s.callApi("update_config", ["language", "english_switch"]);
  });
});
