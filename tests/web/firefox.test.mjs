// The page is no one browser's: Debian's firefox-esr, headless, loads it to
// the power-on screen of the first visit's machine.  Firefox runs without a
// driver; the page posts its screen and canvas when the machine waits.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import { serve, startFirefox } from "./lib.mjs";

test("firefox-esr loads the page to the power-on screen", { timeout: 120000 }, async () => {
    const server = await serve();
    const firefox = await startFirefox(`${server.url}?report#default`);
    try {
        const r = await server.report();
        assert.match(r.screen[0], /QEV SETUP Utility/, r.screen.join("\n") + r.message);
        assert.ok(r.screen.some(row => row.includes("System Preparation Menu")));
        const png = Buffer.from(r.canvas.replace(/^data:image\/png;base64,/, ""), "base64");
        assert.equal(png.subarray(1, 4).toString(), "PNG");
        assert.equal(png.readUInt32BE(16), 640);  // the canvas at the --png picture's size
        assert.equal(png.readUInt32BE(20), 400);
        if (process.env.QEVPC_FIREFOX_PICTURE) await writeFile(process.env.QEVPC_FIREFOX_PICTURE, png);
    } finally {
        await firefox.stop();
        await server.close();
    }
});
