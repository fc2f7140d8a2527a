// The browser tests' shared pieces: the page served from a folder on
// 127.0.0.1, Debian's chromium (or firefox-esr) started by playwright-core
// with a fresh profile, and the native qevpc for the other side.
import { createServer } from "node:http";
import { readFile, writeFile, stat, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, extname, resolve } from "node:path";
import { execFileSync, spawn } from "node:child_process";
import { chromium } from "playwright-core";

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm", ".css": "text/css" };

export const WEB = resolve(process.env.QEVPC_WEB_DIR || "build-web");
export const QEVPC = resolve(process.env.QEVPC_BINARY || "build/tools/qevpc");

// A static file server of `dir`; `served` counts the bytes sent per file.
export async function serve(dir = WEB) {
    const served = new Map();
    const reports = [];
    let reported = () => {};
    const server = createServer(async (req, res) => {
        const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
        if (req.method === "POST" && path === "/report") {
            let body = "";
            for await (const chunk of req) body += chunk;
            reports.push(JSON.parse(body));
            res.writeHead(204).end();
            reported();
            return;
        }
        const file = join(dir, path === "/" ? "index.html" : path);
        if (!file.startsWith(dir)) { res.writeHead(403).end(); return; }
        try {
            const body = await readFile(file);
            served.set(path, body.length);
            res.writeHead(200, { "content-type": TYPES[extname(file)] || "application/octet-stream" }).end(body);
        } catch {
            res.writeHead(404).end();
        }
    });
    await new Promise(r => server.listen(0, "127.0.0.1", r));
    const url = `http://127.0.0.1:${server.address().port}/`;
    // The next report a page posts (the ?report page).
    const report = () => reports.length ? Promise.resolve(reports.shift())
                                        : new Promise(r => { reported = () => r(reports.shift()); });
    return { url, served, report, close: () => new Promise(r => { server.closeAllConnections(); server.close(r); }) };
}

const CHROMIUM_FLAGS = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                        "--disable-component-update", "--disable-sync"];

// Chromium from PATH (or $QEVPC_CHROMIUM) with a fresh profile; the
// context it gives is the browser's one profile, so tabs share storage.
export async function startChromium() {
    const profile = await mkdtemp(join(tmpdir(), "qevpc-chromium-"));
    const executablePath = process.env.QEVPC_CHROMIUM || which("chromium");
    const context = await chromium.launchPersistentContext(profile, {
        executablePath, headless: true, args: CHROMIUM_FLAGS, viewport: { width: 1280, height: 900 },
        acceptDownloads: true,
    });
    return { context, close: async () => { await context.close(); await rm(profile, { recursive: true, force: true }); } };
}

// The same without a profile on disk (a private window's storage, which
// the DevTools protocol's quota override holds to).
export async function startChromiumPrivate() {
    const executablePath = process.env.QEVPC_CHROMIUM || which("chromium");
    const browser = await chromium.launch({ executablePath, headless: true, args: CHROMIUM_FLAGS });
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    return { context, close: () => browser.close() };
}

// Debian's firefox-esr, headless, with a fresh profile and nothing of its
// own on the network, on `url`; it runs until stop().
export async function startFirefox(url) {
    const profile = await mkdtemp(join(tmpdir(), "qevpc-firefox-"));
    const prefs = {
        "app.update.enabled": false, "browser.shell.checkDefaultBrowser": false,
        "datareporting.policy.dataSubmissionEnabled": false, "toolkit.telemetry.enabled": false,
        "browser.safebrowsing.malware.enabled": false, "browser.safebrowsing.phishing.enabled": false,
        "network.captive-portal-service.enabled": false, "network.connectivity-service.enabled": false,
        "extensions.update.enabled": false, "browser.startup.homepage_override.mstone": "ignore",
    };
    await writeFile(join(profile, "user.js"),
                    Object.entries(prefs).map(([k, v]) => `user_pref(${JSON.stringify(k)}, ${JSON.stringify(v)});`).join("\n"));
    const executable = process.env.QEVPC_FIREFOX || which("firefox-esr");
    const child = spawn(executable, ["--headless", "--no-remote", "--profile", profile, "--window-size", "1280,900", url],
                        { stdio: "ignore", env: { ...process.env, MOZ_REMOTE_SETTINGS_DISABLED: "1" } });
    return {
        stop: async () => {
            child.kill("SIGTERM");
            await new Promise(r => (child.exitCode !== null ? r() : child.on("exit", r)));
            await rm(profile, { recursive: true, force: true });
        },
    };
}

export function which(name) {
    return execFileSync("sh", ["-c", `command -v ${name}`]).toString().trim();
}

// Opens the page on machine `name` and waits for its machine to run.
export async function openMachine(context, url, name = "default") {
    const page = await context.newPage();
    page.on("pageerror", e => console.error("page error:", e.message));
    await page.goto(`${url}#${name}`);
    await page.waitForFunction(() => window.qevpc && window.qevpc.ready);
    await page.evaluate(() => window.qevpc.ready);
    return page;
}

export const screenText = page => page.evaluate(() => window.qevpc.screenText());
export const idle = page => page.evaluate(() => window.qevpc.whenIdle());
export const keys = (page, list) => page.evaluate(l => window.qevpc.keys(l), list);

// Until the screen shows `text` (or `ms` pass): the screen then.
export async function until(page, text, ms = 60000) {
    const end = Date.now() + ms;
    for (;;) {
        const rows = await screenText(page);
        if (rows.join("\n").includes(text)) return rows;
        if (Date.now() > end) throw new Error(`the screen never showed "${text}":\n${rows.join("\n")}`);
        await new Promise(r => setTimeout(r, 100));
    }
}

export function qevpc(...args) {
    return execFileSync(QEVPC, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
}

export async function exists(p) {
    try { await stat(p); return true; } catch { return false; }
}
