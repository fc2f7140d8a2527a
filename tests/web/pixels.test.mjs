// A machine made natively, imported into the page, boots there to the
// screen native qevpc shows, and the canvas holds the pixels of native
// --png for the same keys: the PREPMENU menu and HWSETUP's parameter
// screen (the cursor's cell and the running clock's digits aside).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { serve, startChromium, screenText, idle, keys, until, qevpc } from "./lib.mjs";

let server, browser, page, work;
const cases = [
    { name: "the PREPMENU menu", keys: "", mask: [] },
    // Rows 2 and 3 hold the clock's time and date from column 46.
    { name: "HWSETUP's parameter screen", keys: 'Esc,"hwsetup",Enter,Enter', mask: [[2, 46, 79], [3, 46, 79]] },
];

before(async () => {
    work = await mkdtemp(join(tmpdir(), "qevpc-pixels-"));
    server = await serve();
    browser = await startChromium();
    // The native machine: the default machine's options, packed.
    qevpc("new", join(work, "native"), "--hd0", "40", "--blank-disks", "--fdb", "4");
    qevpc("pack", join(work, "native"), join(work, "lab1.tar"));
    page = await browser.context.newPage();
    await page.goto(`${server.url}#default`);
    await page.evaluate(() => window.qevpc.ready);
    await page.setInputFiles("#import", join(work, "lab1.tar"));
    await page.waitForFunction(() => location.hash === "#lab1", null, { timeout: 30000 });
    await page.waitForFunction(() => window.qevpc.page && window.qevpc.page.name === "lab1" && window.qevpc.running());
});
after(async () => {
    await browser?.close();
    await server?.close();
    await rm(work, { recursive: true, force: true });
});

// The cells (row, column) whose 8x16 pixels differ between the canvas and
// the PNG.
async function differingCells(png) {
    return page.evaluate(async b64 => {
        const img = new Image();
        img.src = "data:image/png;base64," + b64;
        await img.decode();
        const c = document.createElement("canvas");
        c.width = img.width;
        c.height = img.height;
        const ctx = c.getContext("2d");
        ctx.drawImage(img, 0, 0);
        const want = ctx.getImageData(0, 0, c.width, c.height).data;
        const screen = document.getElementById("screen");
        if (screen.width !== c.width || screen.height !== c.height) return [[-1, screen.width, screen.height]];
        const got = screen.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        const cells = new Set();
        for (let i = 0; i < want.length; i += 4) {
            if (want[i] !== got[i] || want[i + 1] !== got[i + 1] || want[i + 2] !== got[i + 2]) {
                const px = i / 4, x = px % c.width, y = Math.floor(px / c.width);
                cells.add(`${Math.floor(y / 16)},${Math.floor(x / 8)}`);
            }
        }
        return [...cells].map(s => s.split(",").map(Number));
    }, png.toString("base64"));
}

test("a machine made natively boots in the page to the screen native qevpc shows", async () => {
    await until(page, "System Preparation Menu");
    await idle(page);
    const dir = join(work, "copy");
    qevpc("unpack", join(work, "lab1.tar"), dir);
    qevpc("boot", dir, "--script", "/dev/null", "--screen", join(work, "boot.txt"));
    const native = (await readFile(join(work, "boot.txt"), "utf8")).split("\n").slice(0, 25);
    assert.deepEqual(await screenText(page), native);
});

for (const c of cases) {
    test(`the canvas shows native --png's pixels: ${c.name}`, async () => {
        if (c.keys) {
            await keys(page, c.keys);
            await idle(page);
        }
        const dir = join(work, `png-${cases.indexOf(c)}`);
        qevpc("unpack", join(work, "lab1.tar"), dir);
        const png = join(work, `${cases.indexOf(c)}.png`);
        qevpc("boot", dir, ...(c.keys ? ["--keys", c.keys] : ["--script", "/dev/null"]), "--png", png, "--screen", `${png}.txt`);
        // The canvas is drawn at the next animation frame.
        await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
        const rows = await page.evaluate(() => window.qevpc.screenText());
        const cursor = await page.evaluate(() => window.qevpc.page.cursorCell());
        const masked = ([r, col]) => (r === cursor[0] && col === cursor[1]) ||
            c.mask.some(([mr, from, to]) => r === mr && col >= from && col <= to);
        const cells = (await differingCells(await readFile(png))).filter(cell => !masked(cell));
        assert.deepEqual(cells, [], `cells that differ:\n${rows.join("\n")}`);
        // and the text is native's, the clock aside
        const native = (await readFile(`${png}.txt`, "utf8")).split("\n").slice(0, 25);
        for (let r = 0; r < 25; ++r)
            if (!c.mask.some(([mr]) => mr === r)) assert.equal(rows[r], native[r], `row ${r}`);
    });
}
