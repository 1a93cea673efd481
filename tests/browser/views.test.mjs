// The event log, the quarantine and the process and network views as users
// read them, in a real browser driving the real program: entries in the
// user's language, detections by name, sortable process and socket tables,
// and nothing offered that the back end would refuse. Screenshots of each
// view in a light and a dark theme go to build/test-output/views.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { missing, startSession, waitFor, ZUVO } from "./harness.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../assets/Interface");
import { translate } from "./catalogues.mjs";
const OUTPUT = process.env.ZUVO_TEST_OUTPUT || (ZUVO ? path.join(path.dirname(ZUVO), "..", "test-output", "views") : "");

// The standard anti-malware test file, which the shipped rules report.
const EICAR = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
const EICAR_LABEL = "Eicar:WinPE/Unknown.100!yr";

describe("views for people", { skip: missing ? `missing ${missing}` : false }, () => {
  let s, page, callApi;
  const show = (view) => page.click(`.nav-item[data-view=${view}]`);
  const setLanguage = async (key) => {
    await show("settings");
    await page.selectOption("#settings-language", key);
  };
  const newest = (action) => `#logs-table tbody tr[data-action="${action}"]`;

  before(async () => {
    s = await startSession();
    ({ page, callApi } = s);
    await page.setViewportSize({ width: 1280, height: 800 });
    fs.mkdirSync(OUTPUT, { recursive: true });
  });
  after(async () => {
    await s?.stop();
  });

  test("a switch change reads as its label in French, the stored entry one click away", async (t) => {
    t.after(() => setLanguage("english_switch"));
    assert.equal((await callApi("update_config", ["suffix_switch", false])).status, 200);
    await setLanguage("french_switch");
    await show("logs");
    const fr = (key, values) => translate("french_switch", key, values);
    const row = `${newest("Config Update")}:has(.sentence:text-is("${fr("ev.switch_off", { name: fr("sw.suffix_switch") })}"))`;
    await page.waitForSelector(row);
    assert.equal(await page.textContent(`${row} td.action`), fr("ev.config"));
    assert.equal(await page.textContent(`${row} .badge`), fr("logs.level.INFO"));
    assert.doesNotMatch(await page.textContent("#logs-table tbody"), /\[suffix_switch\]/);
    await page.click(`${row} button.raw-toggle`);
    assert.equal(await page.getAttribute(`${row} button.raw-toggle`, "aria-expanded"), "true");
    const raw = JSON.parse(await page.textContent("#logs-table tr.raw pre"));
    assert.equal(raw.detail, "[suffix_switch] True -> False");
    assert.equal(raw.action, "Config Update");
  });

  test("the level menu and the log fit the window in every direction of writing", async (t) => {
    t.after(() => setLanguage("english_switch"));
    for (const key of ["french_switch", "spanish_switch", "arabic_switch"]) {
      await setLanguage(key);
      await show("logs");
      const fit = await page.evaluate(() => {
        const select = document.getElementById("logs-level");
        const toolbar = select.parentElement.getBoundingClientRect();
        const box = select.getBoundingClientRect();
        // The widest choice is what a closed menu may have to show.
        const widest = Math.max(
          ...[...select.options].map((o) => {
            const probe = document.createElement("span");
            probe.style.font = getComputedStyle(select).font;
            probe.style.position = "absolute";
            probe.style.whiteSpace = "nowrap";
            probe.textContent = o.textContent;
            document.body.append(probe);
            const w = probe.getBoundingClientRect().width;
            probe.remove();
            return w;
          }),
        );
        const wrap = document.querySelector("#view-logs .table-wrap").getBoundingClientRect();
        return {
          inside: box.left >= toolbar.left - 1 && box.right <= toolbar.right + 1,
          room: box.width - widest,
          bottom: window.innerHeight - wrap.bottom,
        };
      });
      assert.ok(fit.inside, `${key}: ${JSON.stringify(fit)}`);
      assert.ok(fit.room >= 16, `${key}: the widest level is cut off (${JSON.stringify(fit)})`);
      // The table reaches down to the window's bottom, less the page's margin.
      assert.ok(fit.bottom < 80, `${key}: ${JSON.stringify(fit)}`);
      if (key === "arabic_switch") await page.screenshot({ path: path.join(OUTPUT, "log-arabic.png") });
    }
  });

  test("a list edit reads as a sentence", async () => {
    const files = ["one.exe", "two.exe"].map((name) => path.join(s.tmp, name));
    for (const file of files) fs.writeFileSync(file, "MZ");
    assert.equal((await callApi("manage_named_list", ["white_list", files])).body, 2);
    assert.equal((await callApi("manage_named_list", ["white_list", [files[0]], "remove"])).body, 1);
    await show("logs");
    await page.waitForSelector(`${newest("Config Update")} .sentence:text-is("Added 2 files to the whitelist")`);
    await page.waitForSelector(`${newest("Config Update")} .sentence:text-is("Removed one.exe from the whitelist")`);
    // Searching finds what is shown, not only what is stored.
    await page.fill("#logs-search", "added 2 files");
    assert.equal((await page.$$("#logs-table tbody tr")).length, 1);
    await page.fill("#logs-search", "");
    assert.equal((await callApi("manage_named_list", ["white_list", [files[1]], "remove"])).body, 1);
  });

  test("a detection is named in the log and in the quarantine", async () => {
    assert.equal((await callApi("update_config", ["extension_switch", true])).status, 200);
    const folder = path.join(s.tmp, "found");
    fs.mkdirSync(folder);
    const sample = path.join(folder, "sample.exe");
    fs.writeFileSync(sample, EICAR);
    await show("scan");
    await page.fill("#scan-path", folder);
    await page.click("#scan-path-go");
    await page.waitForSelector("#scan-summary:not([hidden])");
    await page.check(`#results-table tr[data-path="${sample}"] input`);
    await page.click("#results-quarantine");
    await page.waitForSelector('.toast:has-text("Quarantined 1")');

    await show("logs");
    await page.waitForSelector(`${newest("Virus Detected")} .sentence:text-is("${EICAR_LABEL} in ${sample}")`);
    assert.equal(await page.textContent(`${newest("Virus Detected")} td.action`), "Threat found");
    assert.match(await page.textContent(`${newest("Scan Completed")} .sentence`), /^1 threat found; 1 file judged; \d+(\.\d+)? s$/);

    await show("quarantine");
    const cell = `#view-quarantine tr[data-value="${sample}"] td.detection`;
    await page.waitForSelector(cell);
    assert.match(await page.textContent(cell), new RegExp(`^${EICAR_LABEL.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&")}, found \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$`));
    for (const theme of ["light_switch", "dark_switch"]) {
      await show("settings");
      await page.selectOption("#settings-theme", theme);
      for (const view of ["quarantine", "whitelist", "logs"]) {
        await show(view);
        await page.screenshot({ path: path.join(OUTPUT, `${view}-${theme.replace("_switch", "")}.png`) });
      }
    }
    await show("settings");
    await page.selectOption("#settings-theme", "light_switch");
    assert.equal((await callApi("manage_named_list", ["quarantine", [sample], "remove"])).body, 1);
  });

  test("a weekly scan is scheduled from the settings and refused when not whole", async () => {
    await show("settings");
    assert.equal(await page.isDisabled("#sched-time"), true, "nothing to set while off");
    await page.selectOption("#sched-kind", "full");
    await page.waitForSelector('.toast:has-text("Scan schedule saved")');
    await page.selectOption("#sched-every", "weekly");
    await page.selectOption("#sched-day", "3");
    await page.fill("#sched-time", "21:45");
    await page.dispatchEvent("#sched-time", "change");
    const stored = async () => (await callApi("get_config", [])).body.scan_schedule;
    await waitFor("the schedule stored", async () => JSON.stringify(await stored()) === JSON.stringify({ kind: "full", every: "weekly", day: 3, time: "21:45" }));
    assert.equal(await page.textContent('#sched-day option[value="3"]'), "Wednesday");
    for (const bad of [{ kind: "full", every: "weekly", day: 7, time: "21:45" }, { kind: "full", every: "daily", day: 1, time: "9:00" }, "full"]) {
      assert.equal((await callApi("update_config", ["scan_schedule", bad])).status, 400, JSON.stringify(bad));
    }
    await show("logs");
    await page.waitForSelector(`${newest("Config Update")} .sentence:text-is("Scan schedule changed")`);
    await show("settings");
    await page.selectOption("#sched-kind", "off");
    await waitFor("switched off", async () => (await stored()).kind === "off");
  });

  test("the process view sorts, shows use, and offers no End for the program itself", async () => {
    const child = spawn("sleep", ["60"], { stdio: "ignore" });
    try {
      await show("tools");
      await page.click("#tools-grid [data-tool=processes] button");
      const own = `#proc-table tr[data-pid="${s.zuvo.pid}"]`;
      const theirs = `#proc-table tr[data-pid="${child.pid}"]`;
      await page.waitForSelector(own);
      await page.waitForSelector(theirs);
      assert.equal(await page.$(`${own} button`), null, "End offered for the program itself");
      assert.equal(await page.textContent(`${own} td.actions`), "Protected");
      assert.ok(await page.$(`${theirs} button.danger`));
      const init = await page.$(`#proc-table tr[data-pid="1"]`);
      if (init) assert.equal(await init.$("button"), null, "End offered for the first process");
      assert.match(await page.textContent(`${own} td.memory`), /\d+(\.\d)? (KB|MB|GB)/);
      // Processor use is measured between looks: a second look gives a figure.
      await waitFor("a processor figure", async () => /%$/.test(await page.textContent(`${own} td.cpu`)), 10000);
      // The back end refuses as well, whatever the page offers.
      assert.equal((await callApi("kill_process", [s.zuvo.pid])).body, false);
      assert.equal((await callApi("kill_process", [1])).body, false);
      assert.equal(s.zuvo.exitCode, null);

      const pids = () => page.$$eval("#proc-table tbody tr", (rows) => rows.map((r) => Number(r.dataset.pid)));
      await page.click('#proc-table th[data-sort="pid"] button');
      let order = await pids();
      assert.deepEqual(order, [...order].sort((a, b) => b - a), "numbers start with the largest");
      assert.equal(await page.getAttribute('#proc-table th[data-sort="pid"]', "aria-sort"), "descending");
      await page.click('#proc-table th[data-sort="pid"] button');
      order = await pids();
      assert.deepEqual(order, [...order].sort((a, b) => a - b));
      await page.click('#proc-table th[data-sort="memory"] button');
      const memory = await page.$$eval("#proc-table tbody tr", (rows) => rows.map((r) => r.querySelector("td.memory").textContent));
      const bytes = (text) => {
        const m = /^([\d.]+) (B|KB|MB|GB)$/.exec(text);
        return m ? Number(m[1]) * 1024 ** ["B", "KB", "MB", "GB"].indexOf(m[2]) : -1;
      };
      const values = memory.map(bytes);
      assert.deepEqual(values, [...values].sort((a, b) => b - a));
      for (const theme of ["light_switch", "dark_switch"]) {
        await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme.replace("_switch", ""));
        await page.screenshot({ path: path.join(OUTPUT, `processes-${theme.replace("_switch", "")}.png`) });
      }
      await page.evaluate(() => (document.documentElement.dataset.theme = "light"));
      await page.click("#tool-processes button.back");
    } finally {
      child.kill();
    }
  });

  test("the network view shows each socket's ports and state, and groups what it cannot see", async () => {
    const server = net.createServer();
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const { port } = server.address();
    try {
      await show("tools");
      await page.click("#tools-grid [data-tool=network] button");
      const listening = `#conn-table tr[data-pid="${process.pid}"][data-state="listen"]:has(td.port:text-is("${port}"))`;
      await page.waitForSelector(listening);
      assert.equal(await page.textContent(`${listening} td.local`), `127.0.0.1:${port}`);
      assert.equal(await page.textContent(`${listening} td.remote`), "—");
      assert.equal(await page.textContent(`${listening} td.state`), "Listening");
      // The rates are every read and write, and say so.
      assert.equal(await page.textContent('#net-table th[data-sort="down"]'), "Read (all I/O)");
      // No nameless id 0 rows: sockets without a visible owner are one line.
      assert.equal(await page.$('#conn-table tr[data-pid="0"]'), null);
      const sockets = (await callApi("get_socket_list", [])).body;
      const hidden = sockets.filter((c) => c.pid === 0).length;
      const group = await page.$$('#conn-table tr[data-pid="hidden"]');
      assert.equal(group.length, hidden ? 1 : 0);
      await page.click('#conn-table th[data-sort="local_port"] button');
      const ports = await page.$$eval('#conn-table tbody tr:not([data-pid="hidden"]) td.port', (cells) => cells.map((c) => Number(c.textContent)));
      assert.deepEqual(ports, [...ports].sort((a, b) => b - a));
      for (const theme of ["light", "dark"]) {
        await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
        await page.screenshot({ path: path.join(OUTPUT, `network-${theme}.png`) });
      }
      await page.evaluate(() => (document.documentElement.dataset.theme = "light"));
    } finally {
      server.close();
    }
  });
});
