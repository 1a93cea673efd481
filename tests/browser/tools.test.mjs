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
    const listed = await page.$$eval("#tool-junk tbody tr[data-path]", (rows) => rows.map((r) => r.dataset.path));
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

  test("junk is grouped by category, each with its size and its own select-all", async () => {
    const temp = path.join(tmp, "temp");
    const temps = Array.from({ length: 40 }, (_, i) => put(path.join(temp, `t${i}.tmp`), "x".repeat(10)));
    const cached = put(path.join(tmp, "system", "var", "cache", "apt", "archives", "p.deb"), "x".repeat(2048));
    const log = put(path.join(tmp, "system", "var", "log", "kern.log.2.gz"), "x".repeat(30));
    put(path.join(tmp, "home", ".local", "share", "Trash", "files", "u.txt"), "x".repeat(5));

    await openTool("junk");
    await page.click("#junk-scan");
    await page.waitForSelector(row("junk", "path", "Recycle Bin"));
    const groups = await page.$$eval("#junk-table tbody[data-category]", (bodies) =>
      bodies.map((b) => [b.dataset.category, b.querySelector(".junk-category-name").textContent, b.querySelector(".junk-category-size").textContent, b.querySelectorAll("tr[data-path]").length]),
    );
    assert.deepEqual(groups, [
      ["temp", "Temporary files", "40 items, 400 B", 40],
      ["cache", "Downloaded packages and updates", "1 item, 2.0 KB", 1],
      ["logs", "Old logs", "1 item, 30 B", 1],
      ["trash", "Deleted files", "1 item, 5 B", 1],
    ]);
    assert.ok(await page.$(`#junk-table tbody[data-category=cache] tr[data-path="${cached}"]`));

    // Each category's box ticks its own items only; the count and size follow.
    const box = (category) => `#junk-table tbody[data-category=${category}] tr.junk-category input`;
    await page.check(box("temp"));
    assert.equal(await page.textContent("#junk-selected"), "40 items selected, 400 B");
    await page.check(box("logs"));
    assert.equal(await page.textContent("#junk-selected"), "41 items selected, 430 B");
    await page.uncheck(`${row("junk", "path", temps[0])} input`);
    assert.equal(await page.textContent("#junk-selected"), "40 items selected, 420 B");
    assert.equal(await page.$eval(box("temp"), (b) => [b.checked, b.indeterminate].join()), "false,true");
    assert.equal(await page.isChecked(`${row("junk", "path", cached)} input`), false);
    await page.uncheck(box("logs"));
    assert.equal(await page.textContent("#junk-selected"), "39 items selected, 390 B");

    // Scrolled, the rows pass under the header, never over it.
    const header = await page.$eval("#junk-table thead th:nth-child(2)", (th) => {
      th.closest(".table-wrap").scrollTop = 300;
      const r = th.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    assert.equal(await page.evaluate(({ x, y }) => Boolean(document.elementFromPoint(x, y).closest("thead")), header), true);

    await page.click("#junk-clean");
    await page.click("#confirm-dialog button[value=ok]");
    await waitFor("the freed size", async () => /Freed 390 B/.test(await page.textContent("#junk-result")));
    assert.ok(fs.existsSync(temps[0]) && fs.existsSync(log) && fs.existsSync(cached));
    assert.ok(!fs.existsSync(temps[1]));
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
