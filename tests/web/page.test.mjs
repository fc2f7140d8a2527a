// The page in Debian's chromium, headless, as a person uses it: the first
// visit's machine, the README walk-through typed into the page, the
// downloaded machine opened natively, reload and a second tab, uploads
// and bad input, storage quota, and the canvas against native --png.
//   node --test tests/web/   (with build-web/ and build/tools/qevpc made)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, readFile, writeFile, rm, truncate } from "node:fs/promises";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { serve, startChromium, startChromiumPrivate, openMachine, screenText, idle, keys, until, qevpc, WEB } from "./lib.mjs";

let server, browser, page, work;

before(async () => {
    work = await mkdtemp(join(tmpdir(), "qevpc-web-"));
    server = await serve();
    browser = await startChromium();
});
after(async () => {
    await browser?.close();
    await server?.close();
    await rm(work, { recursive: true, force: true });
});

const message = p => p.evaluate(() => document.getElementById("message").textContent);
const row = (rows, r) => rows[r] || "";
// Types a group of key steps, then waits until the machine waits again.
async function type(p, steps) {
    await keys(p, steps);
    await idle(p);
}

test("a first visit gets the default machine and lands in the set-up kit's start", async () => {
    const start = Date.now();
    page = await openMachine(browser.context, server.url);
    const rows = await until(page, "System Preparation Menu", 20000);
    const ms = Date.now() - start;
    console.log(`# navigation to the power-on screen: ${ms} ms`);
    assert.match(row(rows, 0), /QEV SETUP Utility/);
    assert.equal(await page.locator("#shelf-0 option").first().textContent(), "in it: setup-1200k.img");
    if (process.env.QEVPC_PICTURE) await page.screenshot({ path: process.env.QEVPC_PICTURE });
});

test("the README walk-through typed into the page ends at C:\\> with the RAM drive", async () => {
    await page.selectOption("#speed", "max");
    await idle(page);
    await type(page, 'Esc');
    assert.ok((await screenText(page)).some(r => r.startsWith("A:\\>")));
    // The physical format.
    await type(page, '"hwsetup",Enter,Down,Enter,Down,Enter,"y"');
    let rows = await until(page, "Format Completed.");
    assert.match(rows.join("\n"), /Interleave Factor : 2:1/);
    await type(page, "Space,Esc,Esc");
    // The partition: FDISK restarts the machine, PREPMENU comes back on
    // "Format DOS Partition".
    await type(page, '"prepmenu",Enter,Down,Enter,Down,Enter,"y"');
    rows = await until(page, "System Preparation Menu");
    // The DOS format, its label, the copy.
    await type(page, 'Enter,End,Up,Enter,"y",Enter');
    await until(page, "Volume label");
    await type(page, '"AT1",Enter');
    await type(page, "Space,Esc");
    await type(page, 'Down,Enter,Down,Enter,End,Enter,Down,Enter,Down,Down,Enter,"360",Enter,End,Up,Enter');
    await type(page, "Esc,Esc");
    rows = await until(page, "Now exiting from VARNO Setup utility.");
    // Eject and reset from the machine bar: the machine starts from C:.
    await page.click("#eject-0");
    await page.waitForFunction(() => window.qevpc.page.drives[0] === "");
    await page.click("#reset");
    rows = await until(page, "C:\\>");
    await type(page, '"dir d:",Enter');
    rows = await until(page, "Volume in drive D is RAMDRIVE");
    assert.ok(rows.some(r => r.startsWith("C:\\>")));
});

test("a running format: the canvas is redrawn every 100 ms, Power off acts within 200 ms, a reload loads a sound machine", async () => {
    const p = await openMachine(browser.context, server.url, "busy");
    await until(p, "System Preparation Menu");
    await type(p, 'Esc,"hwsetup",Enter,Down,Enter,Down,Enter');
    // At speed 16 the 40 MB format takes seconds: the machine's turns, at
    // each of which a changed screen is drawn, and the draws.
    await p.evaluate(() => {
        const pg = window.qevpc.page, draw = pg.draw.bind(pg), resume = pg.resume.bind(pg);
        window.draws = 0;
        window.turns = [];
        pg.draw = (...a) => { window.draws++; draw(...a); };
        pg.resume = () => { window.turns.push(performance.now()); resume(); };
    });
    await keys(p, '"y"');
    await new Promise(r => setTimeout(r, 1500));
    const [gaps, draws] = await p.evaluate(() => [window.turns.slice(1).map((t, i) => t - window.turns[i]), window.draws]);
    assert.ok(draws > 10, `the screen drawn ${draws} times while formatting`);
    assert.ok(Math.max(...gaps) < 100, `longest time between two turns: ${Math.max(...gaps)} ms`);
    const ms = await p.evaluate(async () => {
        const t0 = performance.now();
        document.getElementById("power-off").click();
        while (window.qevpc.running()) await new Promise(r => setTimeout(r, 5));
        return performance.now() - t0;
    });
    assert.ok(ms < 200, `power off took ${ms} ms`);
    // On again, and a reload in the middle of the format: the machine that
    // loads has every track old or new, as after a kill natively.
    await p.click("#power-on");
    await until(p, "System Preparation Menu");
    await type(p, 'Esc,"hwsetup",Enter,Down,Enter,Down,Enter');
    await keys(p, '"y"');
    await new Promise(r => setTimeout(r, 1500));
    await p.reload();
    await p.evaluate(() => window.qevpc.ready);
    await until(p, "System Preparation Menu");
    const [download] = await Promise.all([p.waitForEvent("download"), p.click("#download-machine")]);
    const tar = join(work, "busy.tar");
    await download.saveAs(tar);
    qevpc("unpack", tar, join(work, "busy"));
    assert.match(qevpc("info", join(work, "busy")), /type 40/);
    await p.close();
});

test("New machine makes one as qevpc new does, and Delete machine takes it out of storage", async () => {
    const p = await openMachine(browser.context, server.url, "default");
    await p.click("#new-button");
    await p.fill("#new-form [name=name]", "lab2");
    await p.fill("#new-form [name=hd0]", "2");
    await p.selectOption("#new-form [name=fdb]", "0");
    await p.click("#new-form [type=submit]");
    await p.waitForFunction(() => location.hash === "#lab2");
    await p.waitForFunction(() => window.qevpc.page && window.qevpc.page.name === "lab2" && window.qevpc.running());
    await until(p, "System Preparation Menu");
    const toml = await p.evaluate(() => new TextDecoder().decode(window.qevpc.page.FS.readFile("/machines/lab2/machine.toml")));
    assert.match(toml, /type = 2/);
    assert.ok(await p.locator("#drive-1").isHidden(), "no drive B:");
    p.on("dialog", d => d.accept());
    await p.click("#delete-machine");
    await p.waitForFunction(() => location.hash === "#default");
    await p.waitForFunction(() => window.qevpc.page && window.qevpc.page.name === "default" && window.qevpc.page.store.db);
    const names = await p.evaluate(() => window.qevpc.page.store.list());
    assert.ok(!names.includes("lab2"), names.join(" "));
    await p.close();
});

test("keys on the screen give the terminal's BIOS key words, the character from the key event", async () => {
    const p = await openMachine(browser.context, server.url, "keys");
    await until(p, "System Preparation Menu");
    await p.evaluate(() => {
        const pg = window.qevpc.page;
        window.typed = [];
        pg.type = words => window.typed.push(...words);  // recorded, not given to the machine
    });
    await p.focus("#screen");
    const cases = [
        ["a", 0x1E61], ["Shift+A", 0x1E41], ["7", 0x0837], ["Control+c", 0x2E03], ["Control+a", 0x1E01],
        ["Alt+x", 0x2D00], ["F1", 0x3B00], ["F10", 0x4400], ["F12", 0x8600], ["ArrowUp", 0x4800],
        ["PageDown", 0x5100], ["Delete", 0x5300], ["Enter", 0x1C0D], ["Escape", 0x011B], ["Backspace", 0x0E08],
        ["Tab", 0x0F09], ["Shift+Tab", 0x0F00],
    ];
    for (const [key, word] of cases) {
        await p.evaluate(() => { window.typed = []; });
        await p.keyboard.press(key);
        assert.deepEqual(await p.evaluate(() => window.typed), [word], key);
    }
    // Keys of a French layout: the key event's character, in code page 437,
    // with the scan code of the US key that types it (none for é: 0).
    const french = [["é", "Digit2", 0x0082], ["a", "KeyQ", 0x1E61], [";", "Comma", 0x273B]];
    for (const [key, code, word] of french) {
        const got = await p.evaluate(([key, code]) => {
            window.typed = [];
            document.getElementById("screen").dispatchEvent(new KeyboardEvent("keydown", { key, code, bubbles: true }));
            return window.typed;
        }, [key, code]);
        assert.deepEqual(got, [word], `${key} on the key ${code}`);
    }
    // The on-screen keys: Ctrl stays down for the next key.
    await p.evaluate(() => { window.typed = []; });
    await p.click("#onscreen-keys [data-key=Ctrl]");
    await p.keyboard.press("w");
    await p.click("#onscreen-keys [data-key=F11]");
    assert.deepEqual(await p.evaluate(() => window.typed), [0x1117, 0x8500]);
    await p.close();
});

test("the downloaded machine, unpacked, opens in native qevpc and its C: is sound", async () => {
    await page.evaluate(() => window.qevpc.saved());
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download-machine")]);
    const tar = join(work, "default.tar");
    await download.saveAs(tar);
    const dir = join(work, "from-page");
    qevpc("unpack", tar, dir);
    assert.match(qevpc("info", dir), /type 40/);
    const ls = qevpc("ls", dir, "C:\\DOS");
    assert.match(ls, /RAMDRIVE SYS/);
    assert.match(ls, /FORMAT   COM/);
    const img = join(dir, "hd0.img");
    execFileSync("dd", [`if=${img}`, `of=${join(work, "c.img")}`, "bs=512", "skip=17", "count=83028", "status=none"]);
    execFileSync("fsck.fat", ["-n", join(work, "c.img")]);  // throws unless clean
    const mdir = execFileSync("mdir", ["-i", `${img}@@8704`, "::"], { env: { ...process.env, MTOOLS_SKIP_CHECK: "1" } }).toString();
    assert.match(mdir, /Volume in drive : is AT1/);
    assert.match(mdir, /CONFIG   SYS/);
});

test("a reload keeps the machine: a file on C: and the CMOS bytes survive, stored by changed blocks within a second", async () => {
    await page.evaluate(() => window.qevpc.saved());
    // What the next saves write.
    await page.evaluate(() => {
        const store = window.qevpc.page.store, commit = store.commit.bind(store);
        window.written = [];
        store.commit = snap => { window.written.push(...snap.puts.map(([k]) => k)); return commit(snap); };
    });
    await type(page, '"copy autoexec.bat keep.txt",Enter');
    await until(page, "1 File(s) copied");
    const cmos = await page.evaluate(() => window.qevpc.cmos());
    await new Promise(r => setTimeout(r, 1000));  // no explicit save: the page's own within a second
    const written = await page.evaluate(() => window.written);
    const disk = written.filter(k => k.startsWith("default/hd0.img#"));
    assert.ok(disk.length > 0 && disk.length <= 4, `blocks of the 40 MB image written for the COPY: ${disk.join(" ")}`);
    await page.reload();
    await page.evaluate(() => window.qevpc.ready);
    await until(page, "C:\\>");
    await idle(page);
    await type(page, '"dir keep.txt",Enter');
    const rows = await until(page, "KEEP     TXT");
    assert.ok(rows.length === 25);
    const again = await page.evaluate(() => window.qevpc.cmos());
    // The clock's own bytes (0x00-0x0D) tick on; the configuration stays.
    assert.deepEqual(again.slice(0x0E), cmos.slice(0x0E));
});

test("a second tab on the machine is refused, and closing the first frees it", async () => {
    const second = await browser.context.newPage();
    await second.goto(`${server.url}#default`);
    await second.evaluate(() => window.qevpc.ready);
    assert.match(await message(second), /in use in another tab/);
    assert.equal(await second.evaluate(() => window.qevpc.running()), false);
    await page.close();
    // The browser frees a closed tab's lock a moment later.
    for (let i = 0; ; ++i) {
        await second.reload();
        await second.evaluate(() => window.qevpc.ready);
        if (await second.evaluate(() => window.qevpc.running())) break;
        assert.ok(i < 50, "the machine stays in use after its tab closed");
        await new Promise(r => setTimeout(r, 200));
    }
    await until(second, "C:\\>");
    assert.equal(await second.evaluate(() => window.qevpc.running()), true);
    page = second;
});

test("an uploaded 1.2 MB image goes into A: and DIR lists it", async () => {
    const img = join(work, "mine.img");
    execFileSync("mkfs.fat", ["-C", img, "1200", "-n", "MINE"], { stdio: "ignore" });
    await writeFile(join(work, "hello.txt"), "hello from the host\r\n");
    execFileSync("mcopy", ["-i", img, join(work, "hello.txt"), "::HELLO.TXT"], { env: { ...process.env, MTOOLS_SKIP_CHECK: "1" } });
    await page.setInputFiles("#upload-0", img);
    await page.waitForFunction(() => /mine\.img$/.test(window.qevpc.page.drives[0]));
    await idle(page);
    await type(page, '"dir a:",Enter');
    const rows = await until(page, "HELLO    TXT");
    assert.ok(rows.some(r => r.includes("Volume in drive A is MINE")));
});

test("bad input gets its message and leaves the machine as it was", async () => {
    const before = await page.evaluate(() => window.qevpc.page.drives[0]);
    const list = async () => (await page.evaluate(() => window.qevpc.page.store.list()));
    const machines = await list();
    const cases = [
        { what: "a diskette of a size no drive takes", input: "#upload-0", file: "odd.img", size: 1000, text: /odd\.img/ },
        { what: "an empty diskette file", input: "#upload-0", file: "empty.img", size: 0, text: /empty\.img/ },
        { what: "a 100 MB diskette file", input: "#upload-0", file: "big.img", size: 100 * 1024 * 1024, text: /big\.img/ },
        { what: "an empty .tar", input: "#import", file: "empty.tar", size: 0, text: /empty/ },
        { what: "a .tar of no machine", input: "#import", file: "junk.tar", bytes: Buffer.alloc(20480, 0x41), text: /not a tar/ },
        { what: "a .tar that names a path outside the machine", input: "#import", file: "escape.tar", tar: "escape", text: /outside the machine/ },
        { what: "a 100 MB .tar", input: "#import", file: "big.tar", size: 100 * 1024 * 1024, text: /not a tar|not a machine/ },
    ];
    for (const c of cases) {
        const file = join(work, c.file);
        if (c.tar) {
            const base = join(work, "escape-src");
            execFileSync("sh", ["-c", `rm -rf ${base} && mkdir -p ${base}/m && echo x > ${base}/x && cd ${base}/m && tar -cf ${file} -P ../x`]);
        } else if (c.bytes) await writeFile(file, c.bytes);
        else { await writeFile(file, ""); await truncate(file, c.size); }
        await page.evaluate(() => { document.getElementById("message").textContent = ""; });
        await page.setInputFiles(c.input, file);
        await page.waitForFunction(() => document.getElementById("message").textContent !== "", null, { timeout: 30000 });
        assert.match(await message(page), c.text, c.what);
        assert.equal(await page.evaluate(() => window.qevpc.page.drives[0]), before, `${c.what}: A: unchanged`);
        assert.deepEqual(await list(), machines, `${c.what}: no machine added`);
    }
    const shelf = await page.evaluate(() => window.qevpc.page.FS.readdir("/machines/default/shelf"));
    assert.ok(!shelf.includes("odd.img") && !shelf.includes("big.img"), "refused diskettes leave the shelf");
});

test("a storage quota too small for a change says what was not saved, and storage keeps the last state", async () => {
    const own = await startChromiumPrivate();
    try {
        // The browser holds an origin to the quota set before it first
        // stored anything: 1 MB, room for the first machine's save.
        const p = await own.context.newPage();
        const cdp = await own.context.newCDPSession(p);
        const origin = new URL(server.url).origin;
        await cdp.send("Storage.overrideQuotaForOrigin", { origin, quotaSize: 1 << 20 });
        await p.goto(`${server.url}#default`);
        await p.evaluate(() => window.qevpc.ready);
        await until(p, "System Preparation Menu");
        assert.equal(await p.evaluate(() => window.qevpc.saved()), true);
        const before = await p.evaluate(() => window.qevpc.page.drives[0]);
        // A diskette of random bytes: 1.2 MB that no compression makes small.
        const img = join(work, "noise.img");
        await writeFile(img, randomBytes(1228800));
        await p.setInputFiles("#upload-0", img);
        await p.waitForFunction(() => /noise\.img$/.test(window.qevpc.page.drives[0]));
        assert.equal(await p.evaluate(() => window.qevpc.saved()), false);
        assert.match(await message(p), /Storage is full .*: the changes to .*noise\.img.* are not saved/);
        // The page opened afresh: the machine of the last save, without the
        // diskette that did not fit.
        await p.reload();
        await p.evaluate(() => window.qevpc.ready);
        await until(p, "System Preparation Menu");
        assert.equal(await p.evaluate(() => window.qevpc.page.drives[0]), before);
        const shelf = await p.evaluate(() => window.qevpc.page.FS.readdir("/machines/default/shelf"));
        assert.ok(!shelf.includes("noise.img"));
    } finally {
        await own.close();
    }
});
