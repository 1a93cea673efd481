// The junk cleaner, memory optimizer and startup manager panels in a real
// browser, driving the real program. Every folder the tools touch (the
// temporary folders, the download cache, the logs, the trash, the autostart
// and unit folders) lies in the session's temporary folder, and the memory
// optimizer may only trim a process this test started.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { missing, startSession, waitFor } from "./harness.mjs";

describe("system tools", { skip: missing ? `missing ${missing}` : false }, () => {
  let s, tmp, page, callApi, holder;
  const put = (file, content) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
    return file;
  };
  const openTool = async (id) => {
    await page.click(".nav-item[data-view=tools]");
    const back = page.locator(".tool-panel:not([hidden]) button.back");
    if (await back.count()) await back.click();
    await page.click(`[data-tool=${id}] button`);
    await page.waitForSelector(`#tool-${id}:not([hidden])`);
  };
  const row = (id, attr, value) => `#tool-${id} tbody tr[data-${attr}="${value}"]`;

  before(async () => {
    // The only process the optimizer may look at: a child of this one's.
    holder = spawn("sh", ["-c", "sleep 120 & wait"], { stdio: "ignore" });
    s = await startSession({
      prepare: (dir) => ({
        TEMP: path.join(dir, "temp"),
        SYSTEMROOT: path.join(dir, "system"),
        XDG_DATA_HOME: path.join(dir, "home", ".local", "share"),
        XDG_CONFIG_HOME: path.join(dir, "home", ".config"),
        ZUVO_TEST_PROCESS_SCOPE: String(holder.pid),
      }),
    });
    ({ tmp, page, callApi } = s);
    await callApi("update_config", ["language", "english_switch"]);
    await page.reload();
    await page.waitForSelector("body[data-ready=true]");
  });

  after(async () => {
    await s?.stop();
    holder?.kill("SIGKILL");
  });

  test("junk is listed with sizes, chosen items and then everything are deleted", async () => {
    const temp = path.join(tmp, "temp");
    const junk = put(path.join(temp, "a.tmp"), "x".repeat(1000));
    const deep = put(path.join(temp, "sub", "b.tmp"), "x".repeat(100));
    const kept = put(path.join(temp, "sub", "keep.DLL"), "x".repeat(10));
    const log = put(path.join(tmp, "system", "var", "log", "syslog.1"), "x".repeat(200));
    const current = put(path.join(tmp, "system", "var", "log", "syslog"), "live");
    const trashed = put(path.join(tmp, "home", ".local", "share", "Trash", "files", "t.txt"), "x".repeat(333));
    put(path.join(tmp, "home", ".local", "share", "Trash", "info", "t.txt.trashinfo"), "[Trash Info]\n");
    const outside = put(path.join(tmp, "outside", "victim.txt"), "keep me");
    fs.symlinkSync(path.join(tmp, "outside"), path.join(temp, "link"));

    await openTool("junk");
    await page.waitForSelector(row("junk", "path", "Recycle Bin"));
    const listed = await page.$$eval("#tool-junk tbody tr", (rows) => rows.map((r) => r.dataset.path));
    assert.deepEqual(listed.sort(), [junk, deep, log, "Recycle Bin"].sort());
    assert.match(await page.textContent("#junk-status"), /4 items/);

    // A page call with a path outside the junk folders is refused.
    assert.deepEqual((await callApi("clean_system_junk", [[outside, path.join(temp, "link", "victim.txt")]])).body, 0);
    assert.ok(fs.existsSync(outside));

    await page.check(`${row("junk", "path", junk)} input`);
    await page.click("#junk-clean");
    await page.click("#confirm-dialog button[value=ok]");
    await waitFor("the freed size", async () => /Freed 1000 B/.test(await page.textContent("#junk-result")));
    assert.ok(!fs.existsSync(junk));
    assert.ok(fs.existsSync(deep));

    await page.waitForSelector("#junk-clean-all:not([disabled])");
    await page.click("#junk-clean-all");
    await page.click("#confirm-dialog button[value=ok]");
    const freedAll = await waitFor("everything freed", async () => {
      const text = await page.textContent("#junk-result");
      return /Freed/.test(text) && text !== "Freed 1000 B" && text;
    });
    assert.equal(freedAll, "Freed 633 B");
    for (const gone of [deep, log, trashed]) assert.ok(!fs.existsSync(gone), gone);
    for (const stays of [kept, current, outside, temp]) assert.ok(fs.existsSync(stays), stays);
  });

  test("the memory optimizer reports how many processes it trimmed", async () => {
    await openTool("memory");
    await page.click("#memory-run");
    await waitFor("the result", async () =>
      /^Freed memory for \d+ background process(es)?$/.test(await page.textContent("#memory-result")),
    );
    const logs = (await callApi("get_logs", [])).body;
    assert.ok(logs.some((e) => e.action === "Memory Boost" && /^Optimized \d+ processes$/.test(e.detail)));
  });

  test("an autostart entry is disabled and enabled from the page", async () => {
    const entry = put(
      path.join(tmp, "home", ".config", "autostart", "tool.desktop"),
      "[Desktop Entry]\nName=Tool\nExec=/opt/tool/bin/tool --tray\n",
    );
    await openTool("startup");
    const selector = row("startup", "id", `xdg|${entry}`);
    await page.waitForSelector(`${selector}[data-status=enabled]`);
    await page.click(`${selector} .startup-toggle`);
    await page.waitForSelector(`${selector}[data-status=disabled]`);
    assert.match(fs.readFileSync(entry, "utf8"), /^Hidden=true$/m);
    await page.click(`${selector} .startup-toggle`);
    await page.waitForSelector(`${selector}[data-status=enabled]`);
    await page.click(`${selector} .startup-delete`);
    await page.click("#confirm-dialog button[value=ok]");
    await waitFor("the entry gone", async () => !(await page.$(selector)));
    assert.ok(!fs.existsSync(entry));
  });
});
