// The browser page against native qevpc, in one run (docs/BENCHMARKS.md):
//   node tests/bench/web.mjs [ROUNDS]     (build-web/ and build/tools/qevpc made;
//                                          run from the source tree, tests/web's npm packages installed)
// - keys: N and 2N keys typed at the DOS prompt, the page's window.qevpc.keys
//   against native headless --keys; the time of the second N keys (the
//   difference), so neither side's start counts;
// - the 40 MB physical format at max speed: from "y" to "Format Completed."
//   in the page, the whole `qevpc run ... hwsetup` natively;
// - the page's weight: what the first load fetches, gzip-compressed;
// - the time from navigation to the power-on screen.
import { execFileSync } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { readFileSync, writeFileSync } from "node:fs";
import { gzipSync } from "node:zlib";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { serve, startChromium, openMachine, idle, keys, until, QEVPC, WEB } from "../web/lib.mjs";

const ROUNDS = Number(process.argv[2] || 5);
const N = 100000;
const LINE = "rem the quick brown fox jumps over the lazy dog";  // 47 keys and Enter

const median = xs => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const fmt = xs => { const s = [...xs].sort((a, b) => a - b); return `${s[0].toFixed(1)} / ${median(s).toFixed(1)} / ${s.at(-1).toFixed(1)}`; };
const ratioLine = (label, ours, peer, unit) => {
    const r = ours.map((o, i) => o / peer[i]);
    console.log(`${label.padEnd(46)} page ${fmt(ours)} ${unit}   native ${fmt(peer)} ${unit}   ratio ${median(r).toFixed(2)} (min ${Math.min(...r).toFixed(2)}, max ${Math.max(...r).toFixed(2)})`);
};
// Key steps of `count` keys: lines of LINE and Enter.
function steps(count) {
    const per = LINE.length + 1, lines = Math.ceil(count / per);
    return Array(lines).fill(`"${LINE}",Enter`).join(",");
}
const ms = (t0, t1) => Number(t1 - t0) / 1e6;
function nativeMs(args) {
    const t0 = process.hrtime.bigint();
    execFileSync(QEVPC, args, { stdio: "ignore" });
    return ms(t0, process.hrtime.bigint());
}

const work = await mkdtemp(join(tmpdir(), "qevpc-bench-web-"));
const server = await serve();
const browser = await startChromium();
try {
    // Navigation to the power-on screen (the first load: the default machine made).
    const t0 = Date.now();
    const page = await openMachine(browser.context, server.url);
    await until(page, "System Preparation Menu");
    const firstScreen = Date.now() - t0;
    let weight = 0, raw = 0;
    for (const path of server.served.keys()) {
        const body = readFileSync(join(WEB, path === "/" ? "index.html" : path));
        raw += body.length;
        weight += gzipSync(body, { level: 9 }).length;
    }
    console.log(`navigation to the power-on screen: ${firstScreen} ms`);
    console.log(`first load: ${server.served.size} files, ${raw} bytes, ${weight} bytes gzip-compressed`);

    await page.selectOption("#speed", "max");
    await keys(page, "Esc");
    await idle(page);
    const pageKeys = [], nativeKeys = [];
    const m = join(work, "keys");
    execFileSync(QEVPC, ["new", m]);
    // Native key scripts as files (one step a line): the steps are too long
    // for one argument.
    const scripts = [N, 2 * N].map((n, i) => {
        const f = join(work, `keys${i}.script`);
        writeFileSync(f, steps(n).split(`",Enter`).filter(Boolean).map(l => `${l}"\nEnter\n`).join("").replace(/^,/gm, ""));
        return f;
    });
    // A round first that is not counted: the browser compiles the machine's
    // code again, optimised, once it has run a while.
    for (let r = -1; r < ROUNDS; ++r) {
        const t = await page.evaluate(async ([a, b]) => {
            const time = async s => { const t0 = performance.now(); await window.qevpc.keys(s); await window.qevpc.whenIdle(); return performance.now() - t0; };
            return [await time(a), await time(b)];
        }, [steps(N), steps(2 * N)]);
        if (r < 0) continue;
        pageKeys.push((t[1] - t[0]) / N * 1000);
        const a = nativeMs(["run", m, "command", "--script", scripts[0]]);
        const b = nativeMs(["run", m, "command", "--script", scripts[1]]);
        nativeKeys.push((b - a) / N * 1000);
    }
    ratioLine(`one key at the DOS prompt (${N} more keys)`, pageKeys, nativeKeys, "us");

    // The 40 MB physical format, max speed: a fresh machine each round.
    const pageFmt = [], nativeFmt = [];
    for (let r = 0; r < ROUNDS; ++r) {
        const name = `fmt${r}`;
        const p = await openMachine(browser.context, server.url, name);
        await until(p, "System Preparation Menu");
        await p.selectOption("#speed", "max");
        await keys(p, 'Esc,"hwsetup",Enter,Down,Enter,Down,Enter');
        await idle(p);
        pageFmt.push(await p.evaluate(async () => {
            const t0 = performance.now();
            await window.qevpc.keys('"y"');
            await window.qevpc.whenIdle();
            return performance.now() - t0;
        }));
        await p.close();
        const dir = join(work, name);
        execFileSync(QEVPC, ["new", dir, "--hd0", "40", "--blank-disks"]);
        nativeFmt.push(nativeMs(["run", dir, "hwsetup", "--keys", 'Down,Enter,Down,Enter,"y"']));
    }
    ratioLine("40 MB physical format, max speed", pageFmt, nativeFmt, "ms");
} finally {
    await browser.close();
    await server.close();
    await rm(work, { recursive: true, force: true });
}
