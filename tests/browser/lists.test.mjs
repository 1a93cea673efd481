// The quarantine, whitelist and pop-up rule views in a real browser, driving
// the real program: files are quarantined, copied out, trusted and released
// through the page, and the lists follow every change live.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const ZUVO = process.env.ZUVO_BIN;
const PLAYWRIGHT = process.env.ZUVO_PLAYWRIGHT;
const CHROMIUM = process.env.ZUVO_CHROMIUM || "/usr/bin/chromium";
const missing = [
  [ZUVO, "ZUVO_BIN"],
  [PLAYWRIGHT, "ZUVO_PLAYWRIGHT (run scripts/setup.sh --all)"],
  [CHROMIUM, "chromium"],
].filter(([p]) => !p || !fs.existsSync(p)).map(([, what]) => what);

async function waitFor(what, probe, timeout = 10000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await probe();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

const modeOf = (file) => fs.statSync(file).mode & 0o7777;

describe("list views", { skip: missing.length ? `missing ${missing.join(", ")}` : false }, () => {
  let tmp, zuvo, origin, token, context, page, configFile, answers, files;

  const readConfig = () => JSON.parse(fs.readFileSync(configFile, "utf8"));
  const listed = (key) => (readConfig()[key] || []).map((e) => (typeof e === "string" ? e : e.file || e.exe || e.title));
  const show = (view) => page.click(`.nav-item[data-view=${view}]`);
  const row = (view, value) => `#view-${view} tbody tr[data-value="${value}"]`;
  // What the desktop's folder picker answers next.
  const answerFolder = (folder) => fs.writeFileSync(path.join(answers, "folder"), `${folder}\n`);
  const callApi = async (name, args) => {
    const res = await fetch(`${origin}/api/${name}`, {
      method: "POST",
      headers: { "X-ZUVO-Token": token, "Content-Type": "application/json" },
      body: JSON.stringify(args),
    });
    return { status: res.status, body: await res.json() };
  };

  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), "zuvo-lists-"));
    for (const dir of ["data", "run", "home", "bin", "profile", "answers", "files", "out"]) fs.mkdirSync(path.join(tmp, dir));
    configFile = path.join(tmp, "data", "ZUVO", "Config.json");
    answers = path.join(tmp, "answers");
    files = path.join(tmp, "files");
    // The desktop's pickers, answered by a stand-in program.
    const zenity = path.join(tmp, "bin", "zenity");
    fs.writeFileSync(zenity, `#!/bin/sh\ncase "$*" in *--directory*) cat "${answers}/folder"; exit 0;; esac\nexit 1\n`);
    fs.chmodSync(zenity, 0o755);

    zuvo = spawn(ZUVO, [], {
      env: {
        ...process.env,
        ALLUSERSPROFILE: path.join(tmp, "data"),
        XDG_RUNTIME_DIR: path.join(tmp, "run"),
        HOME: path.join(tmp, "home"),
        DISPLAY: ":zuvo-test",
        WAYLAND_DISPLAY: "",
        PATH: `${path.join(tmp, "bin")}:${process.env.PATH}`,
      },
      stdio: ["ignore", "pipe", "inherit"],
    });
    const address = await new Promise((resolve, reject) => {
      let out = "";
      zuvo.stdout.on("data", (chunk) => {
        out += chunk;
        const line = out.indexOf("\n");
        if (line >= 0) resolve(out.slice(0, line).trim());
      });
      zuvo.on("exit", (code) => reject(new Error(`zuvo exited with ${code}`)));
      setTimeout(() => reject(new Error("no address printed")), 15000);
    });
    const match = /^(http:\/\/127\.0\.0\.1:\d+)\/#token=([0-9a-f]{64})$/.exec(address);
    assert.ok(match, `printed address: ${address}`);
    [, origin, token] = match;

    const require = createRequire(import.meta.url);
    const { chromium } = require(PLAYWRIGHT);
    const env = { ...process.env };
    delete env.DISPLAY;
    context = await chromium.launchPersistentContext(path.join(tmp, "profile"), {
      executablePath: CHROMIUM,
      headless: true,
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
      env,
      viewport: { width: 980, height: 670 },
    });
    page = await context.newPage();
    page.on("pageerror", (err) => console.error("page error:", err.message));
    await page.goto(address);
    await page.waitForSelector("body[data-ready=true]");
  });

  after(async () => {
    await context?.close();
    zuvo?.kill("SIGKILL");
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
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
    assert.deepEqual(listed("quarantine"), [file]);
    // Held against every other program: no permission left while locked.
    await waitFor("the file locked", () => modeOf(file) === 0);

    answerFolder(path.join(tmp, "out"));
    await page.check(`${row("quarantine", file)} input[type=checkbox]`);
    await page.click("#view-quarantine button[data-i18n='lists.extract']");
    await page.waitForSelector('.toast:has-text("Copied")');
    assert.equal(fs.readFileSync(path.join(tmp, "out", "a (1).exe"), "utf8"), "MZ quarantined");
    assert.equal(modeOf(path.join(tmp, "out", "a (1).exe")), 0o644);
    await waitFor("the source locked again", () => modeOf(file) === 0);

    await show("logs");
    await page.waitForSelector(`#logs-table td.action:text-is("File Extract")`);
  });

  test("trusting a quarantined file moves it between the views live", async () => {
    const file = path.join(files, "a.exe");
    await show("whitelist");
    await page.fill("#view-whitelist-path", file);
    await page.click("#view-whitelist form button[type=submit]");
    await page.waitForSelector(row("whitelist", file));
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
    assert.equal((await callApi("is_in_whitelist", [path.join(folder, "x", "y.exe")])).body, true);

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
    assert.equal((await callApi("is_in_whitelist", [path.join(folder, "x", "y.exe")])).body, false);
  });

  test("pop-up rules are removed by program name", async () => {
    const rules = [
      { exe: "setup.exe", class: "", title: "Offer" },
      { exe: "", class: "AdClass", title: "Ad window" },
    ];
    assert.equal((await callApi("update_config", ["block_list", rules])).status, 200);
    await show("popups");
    // The configuration change reaches the view through the log.
    await page.waitForSelector(row("popups", "setup.exe"));
    await page.check(`${row("popups", "setup.exe")} input[type=checkbox]`);
    await page.click("#view-popups button[data-i18n='lists.remove']");
    await waitFor("the rule gone", async () => (await page.$(row("popups", "setup.exe"))) === null);
    assert.deepEqual(readConfig().block_list, [rules[1]]);
    assert.ok(await page.$(row("popups", "Ad window")));
  });

  test("quitting gives every quarantined file back", async () => {
    const file = path.join(files, "b.exe");
    fs.writeFileSync(file, "MZ");
    fs.chmodSync(file, 0o600);
    assert.equal((await callApi("manage_named_list", ["quarantine", [file]])).body, 1);
    assert.equal(modeOf(file), 0);
    const exited = new Promise((resolve) => zuvo.once("exit", resolve));
    await callApi("close", []).catch(() => {});
    assert.equal(await exited, 0);
    assert.equal(modeOf(file), 0o600);
    zuvo = null;
  });
});
