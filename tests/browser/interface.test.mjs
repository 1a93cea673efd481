// The interface page in a real browser, driving the real program: headless
// Chromium through Playwright against build/bin/zuvo with its data in a
// temporary folder.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { dialogStandIn, missing, startSession, waitFor } from "./harness.mjs";

describe("interface page", { skip: missing ? `missing ${missing}` : false }, () => {
  let s, tmp, address, origin, token, context, page, configFile, callApi;
  const apiCalls = [];

  const readConfig = () => JSON.parse(fs.readFileSync(configFile, "utf8"));
  const show = (view) => page.click(`.nav-item[data-view=${view}]`);

  before(async () => {
    // The desktop's save dialog answers with the export file.
    s = await startSession({
      open: false,
      prepare: (dir) => ({
        ...dialogStandIn(dir, 'case "$*" in *--save*) printf "%s\\n" "$ZUVO_TEST_SAVE"; exit 0;; esac\nexit 1'),
        ZUVO_TEST_SAVE: path.join(dir, "export.json"),
      }),
    });
    ({ tmp, address, origin, token, context, page, callApi } = s);
    configFile = path.join(tmp, "data", "ZUVO", "Config.json");
    page.on("request", (req) => {
      const url = new URL(req.url());
      if (url.pathname.startsWith("/api/")) apiCalls.push(url.pathname);
    });
  });

  after(async () => {
    await s?.stop();
  });

  test("the page loads from / with the token, which leaves the address bar", async () => {
    const documents = [];
    page.on("request", (req) => req.resourceType() === "document" && documents.push(req.url()));
    await page.goto(address);
    await page.waitForSelector("body[data-ready=true]");
    assert.deepEqual(documents, [`${origin}/`]);
    assert.equal(page.url(), `${origin}/`);
    await page.waitForSelector("#live[data-state=on]");
    assert.equal(await page.textContent(".nav-item[data-view=settings]"), "Settings");
    assert.equal(await page.getAttribute("html", "data-theme"), "light");

    // Every view fits a 980 x 670 window without sideways scrolling.
    for (const view of ["status", "scan", "quarantine", "whitelist", "popups", "tools", "logs", "settings"]) {
      await show(view);
      assert.equal(await page.isVisible(`#view-${view}`), true, view);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `${view} overflows by ${overflow}px`);
    }

    // Without the token the page says where to find it and calls nothing.
    const stranger = await context.newPage();
    const refused = [];
    stranger.on("response", (res) => res.url().includes("/api/") && refused.push(res.status()));
    await stranger.goto(`${origin}/`);
    await stranger.waitForSelector("#no-token", { state: "visible" });
    assert.ok(refused.every((s) => s === 403), JSON.stringify(refused));
    await stranger.close();
  });

  test("a switch changes Config.json and the log view shows it live", async () => {
    const logFetches = apiCalls.filter((p) => p === "/api/get_logs").length;
    await show("settings");
    await page.click("#view-settings input[data-key=sensitive_switch]");
    await waitFor("sensitive_switch in Config.json", () => readConfig().sensitive_switch === true);
    await show("logs");
    // Said in words; the stored text is one click away.
    const row = '#logs-table tr[data-action="Config Update"]:has(.sentence:text-is("Enhanced sensitivity turned on"))';
    await page.waitForSelector(row);
    await page.click(row);
    assert.match(await page.textContent("#logs-table tr.raw pre"), /"detail": "\[sensitive_switch\] False -> True"/);
    await page.click(row);
    assert.equal(await page.$("#logs-table tr.raw"), null);
    assert.equal(apiCalls.filter((p) => p === "/api/get_logs").length, logFetches, "log was fetched again");
  });

  test("every protection switch is offered and counted", async () => {
    await show("status");
    for (const key of ["process_switch", "document_switch", "system_switch", "driver_switch", "network_switch"]) {
      for (const view of ["status", "settings"]) {
        assert.equal(await page.isDisabled(`#view-${view} input[data-key=${key}]`), false, `${view} ${key}`);
      }
      assert.equal(await page.isVisible(`#view-status .switch-unavailable[data-key=${key}]`), false, key);
    }
    assert.equal(await page.textContent("#hero-count"), "0 of 5 protections on");
    assert.equal(await page.getAttribute("#hero", "data-level"), "off");
  });

  test("the language changes every text at once", async () => {
    await show("settings");
    await page.selectOption("#settings-language", "french_switch");
    assert.equal(await page.textContent(".nav-item[data-view=settings]"), "Paramètres");
    assert.equal(await page.textContent(".nav-item[data-view=logs]"), "Journal");
    assert.equal(await page.getAttribute("html", "lang"), "fr");
    await waitFor("language in Config.json", () => readConfig().language === "french_switch");
    assert.equal(await page.textContent("#view-settings .switch-name[data-i18n='sw.process_switch']"), "Protection des processus");

    await page.selectOption("#settings-language", "arabic_switch");
    assert.equal(await page.getAttribute("html", "dir"), "rtl");
    assert.equal(await page.textContent(".nav-item[data-view=settings]"), "الإعدادات");
    await page.selectOption("#settings-language", "english_switch");
    assert.equal(await page.getAttribute("html", "dir"), "ltr");
    assert.equal(await page.textContent(".nav-item[data-view=settings]"), "Settings");
    await waitFor("english in Config.json", () => readConfig().language === "english_switch");
  });

  test("the theme setting switches between light and dark", async () => {
    await show("settings");
    await page.selectOption("#settings-theme", "dark_switch");
    assert.equal(await page.getAttribute("html", "data-theme"), "dark");
    await waitFor("theme in Config.json", () => readConfig().theme === "dark_switch");
    await page.selectOption("#settings-theme", "light_switch");
    assert.equal(await page.getAttribute("html", "data-theme"), "light");
  });

  test("the log view receives updateLogs pushes from anywhere", async () => {
    await show("logs");
    // A refused edit from outside the page writes a warning of its own.
    const root = path.parse(tmp).root;
    const { status, body } = await callApi("manage_named_list", ["white_list", [root]]);
    assert.equal(status, 200);
    assert.equal(body, 0);
    await page.waitForSelector('#logs-table tr[data-action="manage_named_list"] td.action:text-is("Operation failed")');
    await page.selectOption("#logs-level", "WARN");
    const shown = await page.$$eval("#logs-table tbody tr", (rows) => rows.map((r) => r.dataset.level));
    assert.ok(shown.length >= 1 && shown.every((level) => level === "WARN"), JSON.stringify(shown));
    assert.match(await page.textContent("#logs-table tbody tr .sentence"), /cannot be whitelisted · \//);
    await page.selectOption("#logs-level", "");
  });

  test("export goes through the desktop's save dialog", async () => {
    await show("logs");
    await page.click("#logs-export");
    await page.waitForSelector('.toast:has-text("Event log exported")');
    const exported = JSON.parse(fs.readFileSync(path.join(tmp, "export.json"), "utf8"));
    assert.ok(exported.some((e) => e.action === "manage_named_list"));
  });

  test("a typed path goes on the whitelist and comes off again", async (t) => {
    const res = await fetch(`${origin}/api/operations`, { headers: { "X-ZUVO-Token": token } });
    const offered = new Set(await res.json());
    if (!offered.has("manage_named_list") || !offered.has("remove_list_items")) {
      return t.skip("no list operations in this version");
    }
    const target = path.join(tmp, "home", "tool.exe");
    const listed = () => (readConfig().white_list || []).some((e) => e.file === target);
    await show("whitelist");
    await page.fill("#view-whitelist-path", target);
    await page.press("#view-whitelist-path", "Enter");
    await waitFor("the path in Config.json", listed);
    const row = `#view-whitelist tr[data-value="${target}"]`;
    await page.waitForSelector(row);
    await page.check(`${row} input`);
    await page.click('#view-whitelist button[data-i18n="lists.remove"]');
    await waitFor("the path gone from Config.json", () => !listed());
    await page.waitForSelector(row, { state: "detached" });
  });

  test("operations this version lacks are shown as unavailable, not faked", async () => {
    const res = await fetch(`${origin}/api/operations`, { headers: { "X-ZUVO-Token": token } });
    const offered = new Set(await res.json());
    await show("scan");
    if (!offered.has("trigger_scan")) {
      assert.equal(await page.isVisible("#scan-note"), true);
      assert.equal(await page.isDisabled("#scan-kinds button[data-method=smart]"), true);
      assert.equal(await page.isDisabled("#view-status #hero-scan"), true);
    }
    await show("quarantine");
    if (!offered.has("manage_named_list")) {
      assert.equal(await page.isVisible("#view-quarantine .note"), true);
    }
    // A tool opens only when the back end offers all it needs.
    await show("tools");
    const needs = {
      processes: ["get_process_list", "kill_process"],
      network: ["get_traffic_list", "get_socket_list"],
      junk: ["scan_system_junk", "clean_system_junk"],
      memory: ["optimize_memory"],
      startup: ["get_startup_list", "manage_startup"],
      repair: ["get_repair_support", "scan_system_repair", "execute_system_repair", "check_system_mbr"],
    };
    const cards = await page.$$eval("#tools-grid .tool", (all) => all.map((c) => [c.dataset.tool, c.querySelector("button").disabled]));
    for (const [tool, disabled] of cards) {
      assert.equal(disabled, !(needs[tool] || [null]).every((name) => offered.has(name)), tool);
    }
  });

  test("the menu and the switches are reachable by keyboard", async () => {
    await show("status");
    await page.focus(".nav-item[data-view=status]");
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.isVisible("#view-scan"), true);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.view), "scan");
    // Down to the settings; Tab leaves the menu and reaches a switch there.
    for (let i = 0; i < 10 && !(await page.isVisible("#view-settings")); i++) await page.keyboard.press("ArrowDown");
    let reached = false;
    for (let i = 0; i < 40 && !reached; i++) {
      await page.keyboard.press("Tab");
      reached = await page.evaluate(() => document.activeElement.dataset.key === "sensitive_switch");
    }
    assert.ok(reached, "sensitive_switch not reachable with Tab");
    await page.keyboard.press("Space");
    await waitFor("sensitive_switch off by keyboard", () => readConfig().sensitive_switch === false);
  });
});
