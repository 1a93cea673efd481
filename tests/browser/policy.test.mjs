// Settings an organisation locked through the machine's policy, as a user
// meets them in the settings view: the locked switch shows the policy's
// value as set by the organisation and cannot be turned, the page's call to
// change it is refused with the reason, and a switch the policy leaves alone
// still turns. When the policy goes, the lock goes with it, without a
// reload. The policy file must belong to root, so this runs as root only.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { missing, startSession, waitFor } from "./harness.mjs";
import { translate } from "./catalogues.mjs";

const skip = missing ? `missing ${missing}` : process.getuid() !== 0 ? "a policy file must belong to root" : false;

describe("settings the organisation set", { skip }, () => {
  let s;
  let policy;
  const config = async () => (await s.callApi("get_config", [])).body;
  const box = (key) => `#view-settings input[data-key=${key}]`;
  const note = (key) => `#view-settings .switch-mode[data-key=${key}]`;

  before(async () => {
    s = await startSession({
      prepare: (tmp) => {
        policy = path.join(tmp, "policy.json");
        const text = { settings: { network_switch: false }, locked: ["network_switch"] };
        fs.writeFileSync(policy, JSON.stringify(text), { mode: 0o644 });
        return { ZUVO_TEST_POLICY_FILE: policy };
      },
    });
    await s.page.click(".nav-item[data-view=settings]");
    await s.page.waitForSelector(box("network_switch"));
  });
  after(async () => {
    await s?.stop();
  });

  test("a locked switch is shown as the organisation's and cannot be changed", async () => {
    const locked = box("network_switch");
    await s.page.waitForSelector(`${note("network_switch")}:not([hidden])`);
    assert.equal(
      (await s.page.textContent(note("network_switch"))).trim(),
      translate("english_switch", "sw.managed"),
    );
    assert.equal(await s.page.isDisabled(locked), true);
    assert.equal(await s.page.isChecked(locked), false);
    // A click on it does nothing.
    await s.page.click(locked, { force: true });
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await s.page.isChecked(locked), false);
    assert.equal((await config()).network_switch, false);

    // The page's own call is refused, with the reason.
    const refused = await s.callApi("update_config", ["network_switch", true]);
    assert.equal(refused.status, 400);
    assert.match(
      JSON.stringify(refused.body),
      /network_switch is set by your organisation and cannot be changed here/,
    );
    assert.equal((await config()).network_switch, false);
    assert.deepEqual((await s.callApi("get_managed_settings", [])).body, ["network_switch"]);

    // A switch the policy leaves alone turns as ever, and is not marked.
    const free = box("extension_switch");
    assert.equal(await s.page.isDisabled(free), false);
    assert.equal(await s.page.isHidden(note("extension_switch")), true);
    const was = (await config()).extension_switch;
    await s.page.click(free);
    await waitFor("extension_switch turned", async () => (await config()).extension_switch === !was);
  });

  test("when the policy goes, the page offers the switch again", async () => {
    fs.rmSync(policy);
    // The policy is looked at every 5 seconds.
    await waitFor(
      "the lock gone",
      async () => (await s.callApi("get_managed_settings", [])).body.length === 0,
      15000,
    );
    await waitFor("the switch offered", async () => !(await s.page.isDisabled(box("network_switch"))));
    assert.equal(await s.page.isHidden(note("network_switch")), true);
  });
});
