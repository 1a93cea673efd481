// The system repair tool in a real browser, driving the real program. The
// only "disks" are image files in the test's folder: a changed boot record
// is found, repaired after the user agrees, and reported back.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { missing, startSession, waitFor } from "./harness.mjs";

const sector = (fill) => {
  const bytes = Buffer.alloc(512, fill);
  bytes[510] = 0x55;
  bytes[511] = 0xaa;
  return bytes;
};

describe("system repair", { skip: missing ? `missing ${missing}` : false }, () => {
  let s, page, disk, plain;

  const rows = () => page.$$eval("#repair-body tr", (all) => all.map((r) => [r.dataset.id, ...[...r.cells].slice(1).map((c) => c.textContent)]));
  const scan = async () => {
    await page.click("#repair-scan");
    await waitFor("the checks to finish", async () =>
      !(await page.isDisabled("#repair-scan")) && /found/.test(await page.textContent("#repair-state")));
  };

  before(async () => {
    s = await startSession({
      prepare: (dir) => {
        disk = path.join(dir, "disk0.img");
        plain = path.join(dir, "disk1.img");
        fs.writeFileSync(disk, Buffer.concat([sector(0x61), Buffer.alloc(512, 0x74)]));
        fs.writeFileSync(plain, Buffer.alloc(512, 0x62)); // no boot signature: never backed up
        return { ZUVO_TEST_BOOT_DEVICES: `${disk};${plain}` };
      },
    });
    ({ page } = s);
    await page.click(".nav-item[data-view=tools]");
    await page.click("#tools-grid [data-tool=repair] button");
    await page.waitForSelector("#tool-repair:not([hidden])");
  });

  after(async () => {
    await s?.stop();
  });

  test("without a registry the page says what is checked, and an untouched disk is clean", async () => {
    await page.waitForSelector("#repair-note:not([hidden])");
    assert.match(await page.textContent("#repair-note"), /boot records of the disks are checked/);
    await scan();
    assert.equal(await page.textContent("#repair-state"), "No problems found");
    assert.equal(await page.getAttribute("#repair-progress", "aria-valuenow"), "100");
    assert.equal(await page.isVisible("#repair-clean"), true);
    assert.equal(await page.isDisabled("#repair-run"), true);
  });

  test("a changed boot record is listed, kept on cancel, and restored once the user agrees", async () => {
    fs.writeFileSync(disk, Buffer.concat([sector(0x7a), Buffer.alloc(512, 0x74)]));
    fs.writeFileSync(plain, Buffer.alloc(512, 0x78));
    await scan();
    assert.equal(await page.textContent("#repair-state"), "1 problem found");
    assert.deepEqual(await rows(), [["mbr|0", "Altered boot record", disk, ""]]);

    await page.click("#repair-run");
    await page.click("#confirm-dialog button[value=cancel]");
    assert.equal(fs.readFileSync(disk)[0], 0x7a);

    await page.click("#repair-run");
    assert.match(await page.textContent("#confirm-text"), /Repair the selected problem\?/);
    await page.click("#confirm-dialog button[value=ok]");
    await waitFor("the result", async () => (await page.textContent("#repair-summary")) === "1 of 1 repaired");
    assert.deepEqual(await rows(), [["mbr|0", "Altered boot record", disk, "Repaired"]]);
    assert.deepEqual(fs.readFileSync(disk), Buffer.concat([sector(0x61), Buffer.alloc(512, 0x74)]));
    assert.deepEqual(fs.readFileSync(plain), Buffer.alloc(512, 0x78));
    assert.equal(await page.isDisabled("#repair-run"), true);

    const log = (await s.callApi("get_logs", [])).body;
    assert.ok(log.some((e) => e.action === "MBR Repaired" && e.source === disk));
    assert.ok(log.some((e) => e.action === "System Repair" && e.detail === "Repaired 1 items"));
  });

  test("a preload list forcing a library into every program is listed and emptied", async () => {
    const list = path.join(s.tmp, "ld.so.preload");
    fs.writeFileSync(list, "# forced in\n/usr/lib/libevil.so\n");
    fs.writeFileSync(disk, Buffer.concat([sector(0x61), Buffer.alloc(512, 0x74)]));
    await scan();
    // The row names the libraries, not only the list that holds them.
    assert.deepEqual(await rows(), [
      [`image|${list}`, "Libraries forced into every program", `${list}: /usr/lib/libevil.so`, ""],
    ]);
    await page.click("#repair-run");
    await page.click("#confirm-dialog button[value=ok]");
    await waitFor("the result", async () => (await page.textContent("#repair-summary")) === "1 of 1 repaired");
    assert.equal(await page.getAttribute("#repair-body tr", "data-state"), "repaired");
    assert.equal(fs.readFileSync(list, "utf8"), "");
  });

  test("nothing picked, nothing to repair", async () => {
    fs.writeFileSync(disk, Buffer.concat([sector(0x7a), Buffer.alloc(512, 0x74)]));
    await scan();
    await page.uncheck("#repair-body input[type=checkbox]");
    assert.equal(await page.isDisabled("#repair-run"), true);
    await page.check("#repair-all");
    assert.equal(await page.isDisabled("#repair-run"), false);
  });
});
