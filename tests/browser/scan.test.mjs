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

  // The standard anti-malware test file, which the shipped rules report.
  const EICAR = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

  test("a folder scan from the page: live detections, delete, quarantine, summary", async () => {
    // The rules answer when the model finds nothing only with this switch on.
    assert.equal((await s.callApi("update_config", ["extension_switch", true])).status, 200);
    const folder = path.join(s.tmp, "samples");
    fs.mkdirSync(path.join(folder, "sub"), { recursive: true });
    // One name carries quotes and markup: it must arrive as text and run nothing.
    const tricky = `sample2 '"<img src=x onerror=window.__ran=1>.exe`;
    const samples = ["sample0.exe", "sample1.exe", tricky].map((name) => path.join(folder, name));
    for (const file of samples) fs.writeFileSync(file, EICAR);
    for (let i = 0; i < 7; i++) fs.writeFileSync(path.join(folder, "sub", `note${i}.txt`), "text");

    await show("scan");
    await s.page.fill("#scan-path", folder);
    await s.page.click("#scan-path-go");
    await s.page.waitForSelector("#scan-summary:not([hidden])");
    // The seven notes were never judged: they are counted apart.
    assert.equal(
      await s.page.textContent("#scan-summary"),
      "3 threats found; 3 files judged, 7 skipped by the executable-files setting; 0 s",
    );
    // The job's figures arrive with its state, a moment after the summary.
    await waitFor("the figures with the skipped files", async () =>
      /^3 files judged · .* · 7 files skipped by the executable-files setting$/.test(
        await s.page.textContent("#scan-stats")));
    const rows = await s.page.$$eval("#results-table tbody tr", (all) =>
      all.map((r) => [r.dataset.path, r.querySelector(".label .badge").textContent,
        r.querySelector(".label .reason-text").textContent]));
    assert.deepEqual(rows.map(([p]) => p).sort(), samples.sort());
    assert.ok(rows.every(([, label]) => label === "Eicar:WinPE/Unknown.100!yr"), JSON.stringify(rows));
    // A rule detection says which rule matched, and what.
    assert.ok(rows.every(([, , why]) => why === "rule Eicar_TestFile_100 matched: $eicar"), JSON.stringify(rows));
    assert.equal(await s.page.evaluate(() => window.__ran), undefined);

    // One goes to the quarantine: off the results, onto the list.
    await s.page.check(`#results-table tr[data-path="${samples[0]}"] input`);
    await s.page.click("#results-quarantine");
    await s.page.waitForSelector(`#results-table tr[data-path="${samples[0]}"]`, { state: "detached" });
    const config = (await s.callApi("get_config", [])).body;
    assert.deepEqual(config.quarantine.map((e) => e.file), [samples[0]]);

    // The other two are deleted.
    await s.page.check("#results-all");
    await s.page.click("#results-delete");
    await s.page.click("#confirm-dialog button[value=ok]");
    await waitFor("the rows gone", async () => (await s.page.$$("#results-table tbody tr")).length === 0);
    await waitFor("the delete summary", async () =>
      (await s.page.textContent("#scan-summary")) === "Deleted 2 files; no threats remain");
    assert.equal(fs.existsSync(samples[1]) || fs.existsSync(samples[2]), false);
    assert.equal(fs.existsSync(samples[0]), true);
    assert.equal(await s.page.getAttribute("#view-scan", "data-running"), "false");
    // Out of the quarantine again, so the file can be cleaned up.
    assert.equal((await s.callApi("manage_named_list", ["quarantine", [samples[0]], "remove"])).body, 1);
  });

  test("a model detection shows why in its row, and the log keeps the reasons", async () => {
    const fixtures = new URL("../../src/engine/model/testdata/", import.meta.url);
    const folder = path.join(s.tmp, "model");
    fs.mkdirSync(folder, { recursive: true });
    const detected = path.join(folder, "malicious_like.exe");
    fs.copyFileSync(new URL("malicious_like.exe", fixtures), detected);
    fs.copyFileSync(new URL("benign_console.exe", fixtures), path.join(folder, "benign_console.exe"));
    const logs = async () => (await s.callApi("get_logs", [])).body;
    // The model loads once the page is ready; a scan before that finds nothing.
    await waitFor("the engine", async () =>
      (await logs()).some((e) => e.detail === "Engine Initialization Complete"), 20000);

    // With enhanced sensitivity on, the scans report the fixture whether the
    // shipped model scores it as Suspicious or as Malware.
    const sensitive = "#view-settings input[data-key=sensitive_switch]";
    await show("settings");
    if (!(await s.page.isChecked(sensitive))) await s.page.click(sensitive);
    await waitFor("enhanced sensitivity", () => s.page.isChecked(sensitive));

    await show("scan");
    await s.page.fill("#scan-path", folder);
    await s.page.click("#scan-path-go");
    await s.page.waitForSelector("#scan-summary:not([hidden])");
    const row = `#results-table tr[data-path="${detected}"]`;
    assert.equal((await s.page.$$("#results-table tbody tr")).length, 1);
    const label = await s.page.textContent(`${row} .badge`);
    assert.match(label, /^General:WinPE\/(Malware|Suspicious)\.\d+!ml$/);
    assert.equal(await s.page.textContent(`${row} details.reasons summary`), "Why it was detected");
    await s.page.click(`${row} details.reasons summary`);
    // What the file can do comes first, in words, with the functions that
    // show it; then the features that raised the score most.
    const said = await s.page.$$eval(`${row} details.reasons li.reason-said`, (items) =>
      items.map((li) => ({
        text: li.querySelector(".reason-text").textContent,
        amount: li.querySelector(".reason-up").textContent,
      })));
    // The fixture injects and hijacks a thread; which comes first is the
    // model's to say.
    assert.deepEqual(said.map((r) => r.text).sort(), [
      "hijacks a thread of another process: GetThreadContext, SetThreadContext, VirtualAllocEx",
      "injects code into another process: VirtualAllocEx, QueueUserAPC",
    ]);
    const reasons = await s.page.$$eval(`${row} details.reasons li:not(.reason-said)`, (items) =>
      items.map((li) => ({
        feature: li.querySelector("code").textContent,
        amount: li.querySelector(".reason-up").textContent,
        title: li.querySelector(".reason-up").title,
        meaning: li.querySelector(".reason-meaning").textContent,
      })));
    assert.equal(reasons.length, 5, JSON.stringify(reasons));
    for (const r of reasons) {
      assert.match(r.feature, /^\S+ = -?[\d.e+-]+$/);
      assert.doesNotMatch(r.feature, / = 0$/, "a feature the file lacks is no reason");
      assert.match(r.amount, /^\+\d+\.\d\d$/);
      assert.equal(r.title, `Raises the score by ${r.amount.slice(1)}`);
      assert.ok(r.meaning.length > 0);
    }
    // The label and the title follow the language.
    await show("settings");
    await s.page.selectOption("#settings-language", "french_switch");
    await waitFor("the French label", async () =>
      (await s.page.textContent(`${row} details.reasons summary`)) === "Pourquoi ce fichier est détecté");
    assert.match(await s.page.getAttribute(`${row} .reason-up`, "title"), /^Augmente le score de /);
    const saidInFrench = await s.page.$$eval(`${row} li.reason-said .reason-text`,
      (items) => items.map((item) => item.textContent));
    assert.deepEqual(saidInFrench.sort(), [
      "détourne un thread d'un autre processus: GetThreadContext, SetThreadContext, VirtualAllocEx",
      "injecte du code dans un autre processus: VirtualAllocEx, QueueUserAPC",
    ]);
    await s.page.selectOption("#settings-language", "english_switch");
    await waitFor("English again", async () =>
      (await s.page.textContent(`${row} details.reasons summary`)) === "Why it was detected");

    const entry = (await logs()).find((e) => e.action === "Virus Detected" && e.source === detected);
    assert.ok(entry, "no log entry");
    const saidInLog = said.map((r) => `${r.text} (${r.amount})`).join("; ");
    assert.ok(entry.detail.startsWith(`${label}; reasons: ${saidInLog}; ` +
      `${reasons[0].feature} (${reasons[0].amount}): `), entry.detail);
    assert.equal(entry.detail.split("; ").length, 1 + said.length + reasons.length);
    assert.equal((await s.callApi("remove_virus_result", [[detected]])).status, 200);
    await show("settings");
    await s.page.click(sensitive);
    await waitFor("enhanced sensitivity off", async () => !(await s.page.isChecked(sensitive)));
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
    assert.match(await s.page.textContent(`${row} td.path`), /\/sleep$/);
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
