// The scan, process and network views in a real browser, driving the real
// program.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { missing, startSession, waitFor } from "./harness.mjs";

describe("scanning and process views", { skip: missing ? `missing ${missing}` : false }, () => {
  let s;
  const show = (view) => s.page.click(`.nav-item[data-view=${view}]`);

  before(async () => {
    s = await startSession();
  });
  after(async () => {
    await s?.stop();
  });

  test("a folder scan typed into the page runs to its summary", async () => {
    const folder = path.join(s.tmp, "samples");
    fs.mkdirSync(path.join(folder, "sub"), { recursive: true });
    for (let i = 0; i < 3; i++) fs.writeFileSync(path.join(folder, `tool${i}.exe`), `not a program ${i}`);
    for (let i = 0; i < 7; i++) fs.writeFileSync(path.join(folder, "sub", `note${i}.txt`), "text");
    await show("scan");
    await s.page.fill("#scan-path", folder);
    await s.page.click("#scan-path-go");
    await s.page.waitForSelector("#scan-summary:not([hidden])");
    assert.equal(
      await s.page.textContent("#scan-summary"),
      "Found 0 viruses, scanned 10 files, time 0s",
    );
    assert.equal(await s.page.getAttribute("#view-scan", "data-running"), "false");
    assert.equal(await s.page.isEnabled("#scan-kinds button[data-method=smart]"), true);
  });

  test("the process view lists a running program and ends it", async () => {
    const child = spawn("sleep", ["60"], { stdio: "ignore" });
    const exited = new Promise((resolve) => child.on("exit", resolve));
    await show("tools");
    await s.page.click("#tools-grid [data-tool=processes] button");
    await s.page.fill("#proc-filter", String(child.pid));
    const row = `#proc-table tr[data-pid="${child.pid}"]`;
    await s.page.waitForSelector(row);
    assert.equal(await s.page.textContent(`${row} td:nth-child(2)`), "sleep");
    assert.match(await s.page.textContent(`${row} td:nth-child(3)`), /\/sleep$/);
    await s.page.click(`${row} button`);
    await s.page.click("#confirm-dialog button[value=ok]");
    await exited;
    await s.page.waitForSelector(row, { state: "detached" });
    await s.page.click("#tool-processes button.back");
    assert.equal(await s.page.isVisible("#tools-grid"), true);
  });

  test("the network view shows connections and charts traffic as it comes", async () => {
    await show("tools");
    await s.page.click("#tools-grid [data-tool=network] button");
    // The program itself listens for the page.
    await s.page.waitForSelector(`#net-table tr[data-pid="${s.zuvo.pid}"]`);
    await s.page.waitForSelector(`#conn-table td:text-is("Listening")`);
    // Reading the system tables is traffic of its own: a line appears.
    await waitFor("a line in the chart", () => s.page.$$eval("#net-legend .legend-item", (x) => x.length > 0), 15000);
    const drawn = await s.page.$eval("#net-chart", (c) => c.width > 0 && c.height > 0);
    assert.ok(drawn);
    await show("status");
    assert.equal(await s.page.isVisible("#tool-network"), false);
  });
});
