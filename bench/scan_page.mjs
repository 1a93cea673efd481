// Folder scans through the page, as a user starts them: the real program,
// headless Chromium, the path typed into the scan view and the time until
// the summary shows.
//
//   node bench/scan_page.mjs throughput CORPUS_DIR [BUILD_DIR]
//     (bench/make_wine_corpora.sh makes build/cache/pe-corpus-wine for it)
//     files/s of the page's folder scan against zuvoscan on the same
//     corpus (both on two workers: zuvoscan -j 2 and the scan_workers
//     setting's one per core on this 2-core machine; files in the page cache). Every file of the
//     corpus should have a listed extension (.exe, .dll, ...) so that both
//     judge the same files. Also the CPU seconds each scan took: zuvoscan's,
//     the program's and the browser's (which shares the cores).
//   node bench/scan_page.mjs memory [FILES] [BUILD_DIR]
//     the program's resident memory while it scans a generated tree of
//     FILES files (default 100000): it must stay flat, since the walk never
//     lists all files; and how fast the process view's call answers
//     meanwhile.
//
// Needs scripts/setup.sh --all (Playwright and Chromium).
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const [mode, arg, buildArg] = process.argv.slice(2);
const BUILD = path.resolve(buildArg || path.join(ROOT, "build"));
process.env.ZUVO_BIN ||= path.join(BUILD, "bin", "zuvo");
process.env.ZUVO_PLAYWRIGHT ||= path.join(BUILD, "cache", "playwright", "node_modules", "playwright-core");
const { missing, startSession } = await import("../tests/browser/harness.mjs");
if (missing) {
  console.error(`scan_page: missing ${missing}`);
  process.exit(2);
}

function rssKb(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const value = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(status)[1]);
  return { rss: value("VmRSS"), hwm: value("VmHWM") };
}

// Scans `folder` from the page; gives seconds and the summary text.
async function pageScan(s, folder, onTick) {
  await s.page.click(".nav-item[data-view=scan]");
  await s.page.fill("#scan-path", folder);
  const tick = onTick ? setInterval(onTick, 100) : null;
  // The button is pressed and the summary awaited inside the page, and the
  // time taken there: the user's wait, without the automation's own round
  // trips (tens of milliseconds, a large share of a short scan). The wait
  // does not poll: a polling wait keeps the renderer busy and takes a core
  // from the scan.
  const seconds = await s.page.evaluate(
    () =>
      new Promise((resolve) => {
        const summary = document.getElementById("scan-summary");
        const start = performance.now();
        new MutationObserver((_, observer) => {
          if (summary.hidden) return;
          observer.disconnect();
          resolve((performance.now() - start) / 1000);
        }).observe(summary, { attributes: true });
        document.getElementById("scan-path-go").click();
      }),
  );
  if (tick) clearInterval(tick);
  // The job's own time in the program, to tell the page's share apart.
  const job = await s.callApi("get_scan_state", []);
  return { seconds, job: job.body.elapsed, summary: await s.page.textContent("#scan-summary") };
}

// CPU seconds used so far by a process, and by every Chromium process
// (the browser's renderer shares the two cores with the scan).
function cpuSeconds(pid) {
  try {
    const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
    return (Number(fields[11]) + Number(fields[12])) / 100;  // utime, stime in ticks
  } catch {
    return 0;
  }
}
function browserCpuSeconds() {
  let sum = 0;
  for (const pid of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    let name = "";
    try {
      name = fs.readFileSync(`/proc/${pid}/comm`, "utf8");
    } catch {
      continue;
    }
    if (/chrom/i.test(name)) sum += cpuSeconds(pid);
  }
  return sum;
}

function countFiles(dir) {
  let n = 0;
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    if (e.isDirectory()) n += countFiles(path.join(dir, e.name));
    else if (e.isFile()) n += 1;
  }
  return n;
}

if (mode === "throughput") {
  const corpus = path.resolve(arg || "");
  if (!arg || !fs.existsSync(corpus)) {
    console.error("usage: scan_page.mjs throughput CORPUS_DIR [BUILD_DIR]");
    process.exit(2);
  }
  const files = countFiles(corpus);
  execFileSync("sh", ["-c", `find "${corpus}" -type f -exec cat {} + >/dev/null`]);
  const zuvoscan = path.join(BUILD, "bin", "zuvoscan");
  const engine = path.join(BUILD, "bin", "Engine");
  // zuvoscan's own figure for the scan alone, without loading the engines,
  // as the page scan starts with them loaded.
  const cliCpu = [];
  const cliRun = () => {
    const r = spawnSync("/usr/bin/time", ["-f", "cpu %U %S", zuvoscan, "-j", "2", "--stats", "--engine", engine, corpus],
      { encoding: "utf8" });
    const m = / ([0-9.]+) files\/s/.exec(r.stderr || "");
    if (!m) throw new Error(`zuvoscan gave no figures: ${r.stderr}`);
    const cpu = /cpu ([0-9.]+) ([0-9.]+)/.exec(r.stderr);
    if (cpu) cliCpu.push(Number(cpu[1]) + Number(cpu[2]));
    return files / Number(m[1]);
  };
  // Each page run starts the program afresh, so nothing comes from the
  // verdict cache; runs alternate with zuvoscan's so that both see the same
  // machine. The best of three of each is compared (a shared machine only
  // ever slows a run down).
  const rounds = Number(process.env.ROUNDS || 3);
  const cli = [];
  const page = [];
  const jobs = [];
  const programCpu = [];
  const browserCpu = [];
  let cached = null;
  let summary = "";
  for (let i = 0; i < rounds; i++) {
    cli.push(cliRun());
    const s = await startSession();
    try {
      // The engine loads once at start; scan when it has.
      await new Promise((r) => setTimeout(r, 2000));
      const cpu0 = cpuSeconds(s.zuvo.pid);
      const browser0 = browserCpuSeconds();
      const run = await pageScan(s, corpus);
      programCpu.push(cpuSeconds(s.zuvo.pid) - cpu0);
      browserCpu.push(browserCpuSeconds() - browser0);
      page.push(run.seconds);
      jobs.push(run.job);
      summary = run.summary;
      // A second run is answered from the verdict cache, as a repeated scan
      // would be.
      if (i === 0) cached = (await pageScan(s, corpus)).seconds;
    } finally {
      await s.stop();
    }
  }
  const best = (xs) => Math.min(...xs);
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const rate = (sec) => (files / sec).toFixed(1);
  const row = (name, sec) => console.log(`| ${name.padEnd(30)} | ${sec.toFixed(2).padStart(7)} | ${rate(sec).padStart(7)} |`);
  console.log(`corpus: ${corpus}, ${files} files; ${rounds} rounds`);
  console.log(`| run                            | seconds | files/s |`);
  console.log(`|--------------------------------|---------|---------|`);
  row("zuvoscan -j 2, best", best(cli));
  row("zuvoscan -j 2, median", median(cli));
  row("page folder scan, best", best(page));
  row("page folder scan, median", median(page));
  row("page's job in the program, best", best(jobs));
  row("page, verdicts cached", cached);
  console.log(`page / zuvoscan: best ${((100 * best(cli)) / best(page)).toFixed(1)}%, ` +
    `median ${((100 * median(cli)) / median(page)).toFixed(1)}% (target: at least 90%)`);
  console.log(`CPU seconds per scan (median): zuvoscan ${median(cliCpu).toFixed(2)}; ` +
    `the program ${median(programCpu).toFixed(2)}, the browser ${median(browserCpu).toFixed(2)}`);
  console.log(`summary: ${summary}`);
} else if (mode === "memory") {
  const total = Number(arg || 100000);
  const tree = fs.mkdtempSync(path.join(os.tmpdir(), "zuvo-bench-tree-"));
  try {
    // 100 folders of total/100 files; listed extensions, so each is judged.
    const perFolder = Math.ceil(total / 100);
    for (let d = 0, made = 0; made < total; d++) {
      const dir = path.join(tree, `d${d}`);
      fs.mkdirSync(dir);
      for (let f = 0; f < perFolder && made < total; f++, made++) {
        fs.writeFileSync(path.join(dir, `f${f}.exe`), `file ${made}`);
      }
    }
    const s = await startSession();
    try {
      await new Promise((r) => setTimeout(r, 2000));
      const samples = [];
      const latencies = [];
      let asking = false;
      const before = rssKb(s.zuvo.pid);
      const run = await pageScan(s, tree, () => {
        samples.push(rssKb(s.zuvo.pid).rss);
        // Responsiveness: the process view's own call, timed while the scan runs.
        if (asking) return;
        asking = true;
        const t = process.hrtime.bigint();
        s.callApi("get_process_list", []).then(() => {
          latencies.push(Number(process.hrtime.bigint() - t) / 1e6);
          asking = false;
        });
      });
      const after = rssKb(s.zuvo.pid);
      const at = (q) => samples[Math.min(samples.length - 1, Math.floor(q * samples.length))] || after.rss;
      const mb = (kb) => (kb / 1024).toFixed(1);
      console.log(`tree: ${total} files in ${Math.ceil(total / perFolder)} folders`);
      console.log(`scan: ${run.seconds.toFixed(1)} s, ${(total / run.seconds).toFixed(0)} files/s`);
      console.log(`summary: ${run.summary}`);
      console.log(`resident MB before ${mb(before.rss)}, at 10% ${mb(at(0.1))}, 50% ${mb(at(0.5))}, ` +
        `90% ${mb(at(0.9))}, after ${mb(after.rss)}, peak ${mb(after.hwm)}`);
      console.log(`growth from 10% to 90% of the scan: ${mb(at(0.9) - at(0.1))} MB`);
      if (latencies.length) {
        const sorted = [...latencies].sort((x, y) => x - y);
        console.log(`process list during the scan: ${sorted.length} calls, median ` +
          `${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms, slowest ${sorted[sorted.length - 1].toFixed(1)} ms`);
      }
      // The same tree through zuvoscan: the cost of the job around each file.
      const zuvoscan = path.join(BUILD, "bin", "zuvoscan");
      if (fs.existsSync(zuvoscan)) {
        const t0 = process.hrtime.bigint();
        const r = spawnSync(zuvoscan, ["--engine", path.join(BUILD, "bin", "Engine"), tree], { stdio: "ignore" });
        const cli = Number(process.hrtime.bigint() - t0) / 1e9;
        if (r.status !== 2) console.log(`zuvoscan: ${cli.toFixed(1)} s, ${(total / cli).toFixed(0)} files/s`);
      }
    } finally {
      await s.stop();
    }
  } finally {
    fs.rmSync(tree, { recursive: true, force: true });
  }
} else {
  console.error("usage: scan_page.mjs throughput CORPUS_DIR [BUILD_DIR] | memory [FILES] [BUILD_DIR]");
  process.exit(2);
}
