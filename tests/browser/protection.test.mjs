// Real-time protection driven from the page, against the real program: a
// detectable file saved into the profile is quarantined, a program started
// with one on its command line is stopped, each with a notice and the
// status view's time of the last block. Process protection is kept to this
// test's own processes, so nothing else on the machine is frozen or ended.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { missing, startSession, waitFor } from "./harness.mjs";

// The standard anti-malware test file, which the shipped rules report.
const EICAR = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
const EICAR_SHA256 = crypto.createHash("sha256").update(EICAR).digest("hex");

describe("real-time protection", { skip: missing ? `missing ${missing}` : false }, () => {
  let s;
  const show = (view) => s.page.click(`.nav-item[data-view=${view}]`);
  const config = async () => (await s.callApi("get_config", [])).body;
  const logs = async () => (await s.callApi("get_logs", [])).body;
  const switchOn = async (key, on = true) => {
    await show("status");
    const box = `#view-status input[data-key=${key}]`;
    assert.equal(await s.page.isDisabled(box), false, `${key} is available`);
    if ((await s.page.isChecked(box)) !== on) await s.page.click(box);
    await waitFor(`${key} ${on}`, async () => (await config())[key] === on);
  };
  // Ends a child whatever happened; gives its exit code and signal.
  const run = (args) => {
    const child = spawn("/bin/sh", args, { stdio: "ignore" });
    const ended = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
    return { child, ended };
  };

  before(async () => {
    s = await startSession({ prepare: () => ({ ZUVO_TEST_PROCESS_SCOPE: String(process.pid) }) });
    // The rules judge what the model does not: EICAR is not a program.
    assert.equal((await s.callApi("update_config", ["extension_switch", true])).status, 200);
  });
  after(async () => {
    // A graceful end, so that every process the protection froze goes on.
    s?.second(["-quit"]);
    await s?.stop();
  });

  test("a detectable file saved into a new folder of the profile is quarantined", async () => {
    await switchOn("document_switch");
    const folder = path.join(s.tmp, "home", "Downloads", "new");
    fs.mkdirSync(folder, { recursive: true });
    const file = path.join(folder, "eicar.com");
    fs.writeFileSync(file, EICAR);

    await s.page.waitForSelector(`.toast:text-is("Quarantined ${file}")`);
    assert.deepEqual((await config()).quarantine.map((e) => e.file), [file]);
    const blocks = (await logs()).filter((e) => e.action === "File Block");
    assert.deepEqual(blocks.map((e) => [e.source, e.hash]), [[file, EICAR_SHA256]]);
    await s.page.waitForSelector("#view-status .switch-last[data-key=document_switch]:not([hidden])");

    // Switched off, the watch ends: a second file stays where it is.
    await switchOn("document_switch", false);
    const later = path.join(folder, "later.com");
    fs.writeFileSync(later, EICAR);
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal((await config()).quarantine.length, 1);
  });

  test("a file protection took keeps its detection name, and 'remove and allow' lets it be", async () => {
    await switchOn("document_switch");
    const folder = path.join(s.tmp, "home", "Downloads", "allow");
    fs.mkdirSync(folder, { recursive: true });
    const file = path.join(folder, "eicar.com");
    fs.writeFileSync(file, EICAR);
    await waitFor("the file quarantined", async () => (await config()).quarantine.some((e) => e.file === file));
    // Stored with the entry, so a restart still names it.
    const entry = (await config()).quarantine.find((e) => e.file === file);
    assert.ok(entry.label, JSON.stringify(entry));
    const saved = JSON.parse(fs.readFileSync(path.join(s.tmp, "data", "ZUVO", "Config.json"), "utf8"));
    assert.equal(saved.quarantine.find((e) => e.file === file).label, entry.label);

    await show("quarantine");
    const row = `#view-quarantine tbody tr[data-value="${file}"]`;
    await s.page.waitForSelector(`${row} td.detection:has-text("${entry.label}")`);
    await s.page.check(`${row} input[type=checkbox]`);
    // Asked first: saying no keeps it locked in the quarantine.
    await s.page.click("#view-quarantine button[data-i18n='lists.remove']");
    await s.page.waitForSelector("#confirm-dialog[open]");
    assert.match(await s.page.textContent("#confirm-text"), /quarantines a threat again/);
    await s.page.click("#confirm-dialog button[value=cancel]");
    assert.ok((await config()).quarantine.some((e) => e.file === file));
    await s.page.click("#view-quarantine button[data-i18n='lists.remove']");
    await s.page.click("#confirm-dialog button[value=allow]");
    await s.page.waitForSelector('.toast:has-text("1 file released and whitelisted")');
    const after = await config();
    assert.ok(!after.quarantine.some((e) => e.file === file));
    assert.ok(after.white_list.some((e) => e.file === file));
    assert.notEqual(fs.statSync(file).mode & 0o777, 0, "released");

    // Changed again while protection watches: trusted, it stays out.
    fs.appendFileSync(file, "\n");
    await new Promise((r) => setTimeout(r, 1500));
    assert.ok(!(await config()).quarantine.some((e) => e.file === file));
    assert.equal((await logs()).filter((e) => e.action === "File Block" && e.source === file).length, 1);
    await switchOn("document_switch", false);
  });

  test("a program started with a detectable file on its command line is stopped", async () => {
    await switchOn("process_switch");
    const sample = path.join(s.tmp, "samples", "evil.com");
    fs.mkdirSync(path.dirname(sample), { recursive: true });
    fs.writeFileSync(sample, EICAR);

    // "; true" keeps the shell from replacing itself by sleep, so its
    // command line keeps naming the sample.
    const bad = run(["-c", "sleep 30; true", "sh", sample]);
    assert.deepEqual(await bad.ended, { code: null, signal: "SIGKILL" });
    // The notice names the program stopped and the file that caused it.
    const said = (await s.page.waitForSelector(".toast:has-text('was detected')")).textContent();
    assert.match(await said, new RegExp(`^Stopped /\\S+: ${sample.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")} was detected$`));
    const blocks = (await logs()).filter((e) => e.action === "Process Block");
    assert.deepEqual(blocks.map((e) => [e.pid, e.source, e.hash]), [[bad.child.pid, sample, EICAR_SHA256]]);

    // A clean program is let go and runs to its end.
    const good = run(["-c", "sleep 0.3; exit 3"]);
    assert.deepEqual(await good.ended, { code: 3, signal: null });
    await s.page.waitForSelector("#view-status .switch-last[data-key=process_switch]:not([hidden])");
    // The status view says how it judges, and no more: kept to this test's
    // processes, the kernel is not asked first, and Linux holds nobody.
    await s.page.waitForSelector(
      `#view-status .switch-mode[data-key=process_switch]:text-is("Programs are checked right after they start, not before")`,
    );
    await s.page.waitForSelector(
      `.switch-mode[data-key=suspend_switch]:text-is("Has no effect here: this system never holds a process")`,
      { state: "attached" },
    );
    await switchOn("process_switch", false);
    await s.page.waitForSelector("#view-status .switch-mode[data-key=process_switch]", { state: "hidden" });
  });

  // A scoped run names no cgroup of its own, so it polls: the view says so
  // while the protection runs, and nothing once it is off.
  test("the status view says how network protection runs", async () => {
    const note = "#view-status .switch-mode[data-key=network_switch]";
    await switchOn("network_switch");
    await s.page.waitForSelector(
      `${note}:text-is("The connection table is read every half second: a short connection can slip through")`,
    );
    const mode = (await s.callApi("get_status", [])).body.modes.network_switch;
    assert.equal(mode.mode, "polling", JSON.stringify(mode));
    await switchOn("network_switch", false);
    await s.page.waitForSelector(note, { state: "hidden" });
  });
});
