// Starting the real program with its data in a temporary folder, and a
// headless Chromium page on its interface.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

export const ZUVO = process.env.ZUVO_BIN;
const PLAYWRIGHT = process.env.ZUVO_PLAYWRIGHT;
const CHROMIUM = process.env.ZUVO_CHROMIUM || "/usr/bin/chromium";

// What is missing to run browser tests here, as one text (empty: nothing).
export const missing = [
  [ZUVO, "ZUVO_BIN"],
  [PLAYWRIGHT, "ZUVO_PLAYWRIGHT (run scripts/setup.sh --all)"],
  [CHROMIUM, "chromium"],
]
  .filter(([p]) => !p || !fs.existsSync(p))
  .map(([, what]) => what)
  .join(", ");

const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-quic",
];

export async function waitFor(what, probe, timeout = 10000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await probe();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

// Puts a stand-in for the desktop's dialog program (zenity) first on the
// program's PATH; `script` is its shell text. Gives the environment to add.
export function dialogStandIn(tmp, script) {
  const bin = path.join(tmp, "bin");
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, "zenity"), `#!/bin/sh\n${script}\n`);
  fs.chmodSync(path.join(bin, "zenity"), 0o755);
  return { PATH: `${bin}:${process.env.PATH}` };
}

// Starts the program and a browser page on it. Options:
//   args     after the program's name
//   prepare  (tmp) => extra environment, called before the program starts
//   open     false leaves the page blank: the caller goes to `address`
// Gives { tmp, zuvo, address, origin, token, page, context, callApi, second, stop }.
export async function startSession({ args = [], prepare, open = true } = {}) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "zuvo-browser-"));
  for (const dir of ["data", "run", "home", "profile"]) fs.mkdirSync(path.join(tmp, dir));
  const extraEnv = prepare ? prepare(tmp) : {};
  const zuvoEnv = {
    ...process.env,
    ALLUSERSPROFILE: path.join(tmp, "data"),
    XDG_RUNTIME_DIR: path.join(tmp, "run"),
    // Boot records and the preload list come from files in the test's folder,
    // never a disk or the system's own list.
    ZUVO_TEST_BOOT_DEVICES: path.join(tmp, "no-disk.img"),
    ZUVO_TEST_PRELOAD_FILE: path.join(tmp, "ld.so.preload"),
    HOME: path.join(tmp, "home"),
    // The autostart and scan entries stay in the test's home.
    XDG_CONFIG_HOME: path.join(tmp, "home", ".config"),
    XDG_DATA_HOME: path.join(tmp, "home", ".local", "share"),
    DISPLAY: ":zuvo-test",
    WAYLAND_DISPLAY: "",
    ...extraEnv,
  };
  const zuvo = spawn(ZUVO, args, { env: zuvoEnv, stdio: ["ignore", "pipe", "inherit"] });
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
  const [, origin, token] = match;

  const require = createRequire(import.meta.url);
  const { chromium } = require(PLAYWRIGHT);
  const env = { ...process.env };
  delete env.DISPLAY;
  const context = await chromium.launchPersistentContext(path.join(tmp, "profile"), {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    env,
    viewport: { width: 980, height: 670 },
  });
  const page = await context.newPage();
  page.on("pageerror", (err) => console.error("page error:", err.message));
  if (open) {
    await page.goto(address);
    await page.waitForSelector("body[data-ready=true]");
    await page.waitForSelector("#live[data-state=on]");
  }

  const callApi = async (name, callArgs) => {
    const res = await fetch(`${origin}/api/${name}`, {
      method: "POST",
      headers: { "X-ZUVO-Token": token, "Content-Type": "application/json" },
      body: JSON.stringify(callArgs),
    });
    return { status: res.status, body: await res.json() };
  };
  const stop = async () => {
    await context.close();
    if (zuvo.exitCode === null && zuvo.signalCode === null) {
      const ended = new Promise((resolve) => zuvo.once("exit", resolve));
      zuvo.kill("SIGKILL");
      await ended;
    }
    // Quarantined files stay unusable after the program ends (mode 000 and,
    // where the file system has it, the immutable flag): give them back
    // before the folder goes.
    spawnSync("chattr", ["-R", "-i", tmp], { stdio: "ignore" });
    spawnSync("chmod", ["-R", "u+rwX", tmp], { stdio: "ignore" });
    fs.rmSync(tmp, { recursive: true, force: true });
  };
  // A second start of the program in the same session, as a user would run
  // one (it hands its command to the running instance and exits).
  const second = (secondArgs) =>
    spawnSync(ZUVO, secondArgs, { env: zuvoEnv, stdio: "ignore", timeout: 15000 });
  return { tmp, zuvo, address, origin, token, page, context, callApi, second, stop };
}
