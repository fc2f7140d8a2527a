// The page: the machine's screen on a canvas, its keys, the machine bar,
// the machines in storage (storage.js), one tab per machine, and the test
// interface window.qevpc (docs/WEB.md).  The machine itself is the C++ of
// the native build (qevpc.js/qevpc.wasm); web_main.cpp names the calls.
"use strict";

const MACHINES = "/machines";
const NAME_RULE = /^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$/;
const LARGEST_FILE = 320 * 1024 * 1024;  // the largest disk image the page takes
const SAVE_EVERY_MS = 500;
const BLINK_MS = 266;
const SPEEDS = { real: 1, "16": 16, max: 0 };

// --- keys: what the terminal front end gives -----------------------------

const NAMED_KEYS = {
    Escape: 0x011B, Enter: 0x1C0D, Backspace: 0x0E08, Tab: 0x0F09,
    ArrowUp: 0x4800, ArrowDown: 0x5000, ArrowLeft: 0x4B00, ArrowRight: 0x4D00,
    Home: 0x4700, End: 0x4F00, PageUp: 0x4900, PageDown: 0x5100, Insert: 0x5200, Delete: 0x5300,
    F11: 0x8500, F12: 0x8600,
};
for (let n = 1; n <= 10; ++n) NAMED_KEYS["F" + n] = (0x3B + n - 1) << 8;
// The US keyboard's scan codes of the letters (Alt and Ctrl combinations
// carry them).
const LETTER_SCAN = {};
"qwertyuiop".split("").forEach((c, i) => { LETTER_SCAN[c] = 0x10 + i; });
"asdfghjkl".split("").forEach((c, i) => { LETTER_SCAN[c] = 0x1E + i; });
"zxcvbnm".split("").forEach((c, i) => { LETTER_SCAN[c] = 0x2C + i; });

class Keys {
    constructor(charWords, unicodeOf) {
        this.charWords = charWords;     // code page 437 character -> key word (as the terminal gives it)
        this.cp437 = new Map();         // Unicode code point -> code page 437 character
        unicodeOf.forEach((u, ch) => { if (!this.cp437.has(u)) this.cp437.set(u, ch); });
        this.sticky = { ctrl: false, alt: false };
    }
    // The BIOS key word of a key event, or null (a key the machine does not
    // get: a lone modifier, a character code page 437 lacks).
    word(e) {
        const ctrl = e.ctrlKey || this.sticky.ctrl, alt = e.altKey || this.sticky.alt;
        if (e.key === "Tab" && e.shiftKey) return 0x0F00;
        if (NAMED_KEYS[e.key] !== undefined) return NAMED_KEYS[e.key];
        if (e.key.length !== 1 && [...e.key].length !== 1) return null;
        const lower = e.key.toLowerCase();
        if (alt && LETTER_SCAN[lower] !== undefined) return LETTER_SCAN[lower] << 8;
        if (alt) return null;  // Alt with anything but a letter: nothing, as at the terminal
        if (ctrl && LETTER_SCAN[lower] !== undefined)
            return (LETTER_SCAN[lower] << 8) | (lower.charCodeAt(0) - 0x60);
        const ch = this.cp437.get(e.key.codePointAt(0));
        if (ch === undefined || ch === 0) return null;
        return this.charWords[ch];
    }
}

// --- the screen ----------------------------------------------------------

class Screen {
    constructor(canvas, palette) {
        this.canvas = canvas;
        this.ctx = canvas.getContext("2d");
        this.palette = palette;     // 16 colours as [r, g, b]
        this.plain = null;
        this.cursor = null;
        this.text = [];
        this.blinkOn = true;
        this.queued = false;
        setInterval(() => { this.blinkOn = !this.blinkOn; this.paint(); }, BLINK_MS);
        window.addEventListener("resize", () => this.fit());
    }
    show(plain, cursor, width, height, text) {
        if (!this.image || this.canvas.width !== width || this.canvas.height !== height) {
            this.canvas.width = width;
            this.canvas.height = height;
            this.image = this.ctx.createImageData(width, height);
            this.fit();
        }
        this.plain = plain.slice();
        this.cursor = cursor.slice();
        this.text = text.split("\n").slice(0, 25);
        this.blinkOn = true;
        if (!this.queued) {
            this.queued = true;
            requestAnimationFrame(() => { this.queued = false; this.paint(); });
        }
    }
    paint() {
        if (!this.plain) return;
        const px = this.blinkOn ? this.cursor : this.plain, out = this.image.data, pal = this.palette;
        for (let i = 0, o = 0; i < px.length; ++i, o += 4) {
            const c = pal[px[i]];
            out[o] = c[0]; out[o + 1] = c[1]; out[o + 2] = c[2]; out[o + 3] = 255;
        }
        this.ctx.putImageData(this.image, 0, 0);
    }
    // Whole steps of the picture's size only, so every pixel stays crisp.
    fit() {
        const box = this.canvas.parentElement.getBoundingClientRect();
        const w = this.canvas.width || 640, h = this.canvas.height || 400;
        const room = Math.min((box.width || w) / w, (window.innerHeight - 120) / h);
        const step = Math.max(1, Math.floor(room * devicePixelRatio)) / devicePixelRatio;
        this.canvas.style.width = `${w * step}px`;
        this.canvas.style.height = `${h * step}px`;
    }
}

// --- the page and its machine --------------------------------------------

class Page {
    constructor(Module) {
        this.M = Module;
        this.FS = Module.FS;
        this.keyQueue = [];             // typed keys not yet taken, from keyHead on
        this.keyHead = 0;
        this.actions = [];
        this.speed = 16;
        this.wakeUp = null;
        this.timer = null;
        this.running = false;
        this.waiting = false;
        this.buffered = 0;
        this.idleWaiters = [];
        this.keyWaiters = [];
        this.drives = ["", ""];
        this.uploads = [null, null];    // a file put on the shelf for an insert, until the insert is taken
        this.channel = new MessageChannel();
        this.channel.port1.onmessage = () => this.resume();
        // The calls that return at once go straight to the export: ccall
        // would take any call made while the machine is paused in a turn
        // for an asynchronous one.  Each returns its text answer.
        const direct = (name, text = true) => (...args) => {
            const held = [];
            const raw = args.map(a => {
                if (typeof a !== "string") return a;
                const p = Module.allocateUTF8(a);
                held.push(p);
                return p;
            });
            try {
                const r = Module["_" + name](...raw);
                return text ? Module.UTF8ToString(r) : r;
            } finally { held.forEach(p => Module._free(p)); }
        };
        this.call = {
            powerOn: Module.cwrap("qevpc_power_on", "number", ["string"], { async: true }),
            create: direct("qevpc_new"),
            pack: direct("qevpc_pack"),
            unpack: direct("qevpc_unpack"),
            change: direct("qevpc_change_diskette"),
            describe: direct("qevpc_describe"),
            parseKeys: direct("qevpc_parse_keys", false),
            parsedKeys: direct("qevpc_parsed_keys", false),
            parseError: direct("qevpc_parse_error"),
            charWords: direct("qevpc_char_words"),
            palette: direct("qevpc_palette"),
        };
        const [words, unicode] = this.call.charWords().split(";").map(s => s.split(",").map(Number));
        this.keys = new Keys(words, unicode);
        const palette = this.call.palette().split(",").map(h => { const v = parseInt(h, 16); return [v >> 16, (v >> 8) & 255, v & 255]; });
        this.screen = new Screen(document.getElementById("screen"), palette);
        this.store = new MachineStore(this.FS);
    }

    // The front end's calls (web_main.cpp's page_* functions).
    yield(ms, wake) {
        this.wakeUp = wake;
        this.settleWaiters();
        if (ms > 0 && (this.keysWaiting() || this.actions.length)) ms = 0;
        if (ms > 0) this.timer = setTimeout(() => this.resume(), ms);
        else this.channel.port2.postMessage(0);
    }
    resume() {
        clearTimeout(this.timer);
        const wake = this.wakeUp;
        this.wakeUp = null;
        if (wake) wake();
    }
    // A key came while the machine waits, or an action: its turn ends now.
    nudge() {
        if (this.wakeUp && (this.waiting || this.actions.length)) this.channel.port2.postMessage(0);
    }
    nextKey() {
        if (this.keyHead >= this.keyQueue.length) return -1;
        const k = this.keyQueue[this.keyHead++];
        if (this.keyHead === this.keyQueue.length) { this.keyQueue = []; this.keyHead = 0; }
        return k;
    }
    keysWaiting() { return this.keyQueue.length - this.keyHead; }
    nextAction() { return this.actions.shift() || null; }
    draw(plain, cursor, width, height, text, row, col) {
        this.cursor = [row, col];
        this.screen.show(plain, cursor, width, height, text);
    }
    cursorCell() { return this.cursor || [-1, -1]; }
    state(waiting, buffered) {
        this.waiting = waiting;
        this.buffered = buffered;
        if (!this.readyDone) { this.readyDone = true; this.resolveReady(); }
    }
    message(text) {
        for (let d = 0; d < 2; ++d) this.dropUpload(d);
        this.say(text, true);
    }
    diskette(drive, image) {
        this.drives[drive] = image;
        this.uploads[drive] = null;
        this.showDrives();
    }
    beep() {}

    settleWaiters() {
        if (this.keysWaiting() === 0 && this.buffered === 0) {
            const k = this.keyWaiters; this.keyWaiters = [];
            k.forEach(r => r());
            if (this.waiting) { const w = this.idleWaiters; this.idleWaiters = []; w.forEach(r => r()); }
        }
    }

    type(words) {
        for (let i = 0; i < words.length; ++i) this.keyQueue.push(words[i]);
        this.nudge();
    }
    act(a) {
        this.actions.push(a);
        this.nudge();
    }

    say(text, bad) {
        const el = document.getElementById("message");
        el.textContent = text;
        el.className = bad ? "bad" : "";
    }

    // --- machines ------------------------------------------------------

    dir(name) { return `${MACHINES}/${name}`; }

    async start() {
        await this.store.open();
        this.store.onFailed = (err, paths) => {
            const what = paths.map(p => p.replace(/.*\//, "")).filter((v, i, a) => a.indexOf(v) === i).join(", ");
            this.say(`Storage is full (${err && err.name || err}): the changes to ${what} are not saved; ` +
                     `storage keeps the machine as it was at the last save. Free some room (delete a machine) ` +
                     `and they are saved again.`, true);
            this.saveFailed = true;
        };
        this.store.onSaved = () => { if (this.saveFailed) { this.saveFailed = false; this.say("All changes saved."); } };
        this.bindBar();
        setInterval(() => { if (this.store.hasChanges()) this.store.save(); }, SAVE_EVERY_MS);
        document.addEventListener("visibilitychange", () => { if (document.hidden) this.store.save(); });
        window.addEventListener("hashchange", () => location.reload());
        const name = decodeURIComponent(location.hash.slice(1)) || "default";
        if (!NAME_RULE.test(name)) {
            this.say(`"${name}" is not a machine name (letters, digits, '.', '_' and '-', at most 64).`, true);
            return;
        }
        this.name = name;
        document.getElementById("machine-name").textContent = name;
        // One tab per machine: the lock is the browser's, freed when the tab
        // closes or crashes.
        const lockName = `qevpc-machine:${name}`;
        const got = await new Promise(resolve => {
            navigator.locks.request(lockName, { ifAvailable: true }, lock => {
                resolve(!!lock);
                return lock ? new Promise(() => {}) : undefined;
            });
        });
        if (!got) {
            this.say(`The machine "${name}" is in use in another tab. Close that tab, or open another machine.`, true);
            this.inUse = true;
            this.resolveReady();
            return;
        }
        this.FS.mkdirTree ? this.FS.mkdirTree(MACHINES) : this.store.mkdirs(MACHINES);
        const dir = this.dir(name);
        if (await this.store.load(name, dir)) {
            this.store.track(name, dir, false);
        } else {
            const failed = this.call.create(dir, -1, "", 0, 0, 0, 0, 0, 0);
            if (failed) { this.say(failed, true); return; }
            this.store.track(name, dir, true);
            this.store.save();
        }
        await this.refreshMachines();
        this.describe();
        this.powerOn();
    }

    async refreshMachines() {
        const sel = document.getElementById("machines");
        sel.textContent = "";
        const names = await this.store.list();
        if (!names.includes(this.name)) names.push(this.name);
        for (const n of names.sort()) sel.add(new Option(n, n, false, n === this.name));
    }

    describe() {
        const text = this.call.describe(this.dir(this.name));
        this.driveTypes = [0, 0];
        this.shelf = [];
        this.disks = [];
        for (const line of text.split("\n")) {
            const [kind, ...rest] = line.split(" ");
            if (kind === "drive") { this.driveTypes[+rest[0]] = +rest[1]; this.drives[+rest[0]] = rest.slice(2).join(" "); }
            else if (kind === "shelf") this.shelf.push(rest.join(" "));
            else if (kind === "disk") this.disks.push(rest.join(" "));
            else if (line && !kind.match(/^(drive|shelf|disk)$/)) { this.say(text, true); return; }
        }
        this.showDrives();
    }

    async powerOn() {
        if (this.running) return;
        this.running = true;
        this.showRunning();
        this.readyDone = false;
        const status = await this.call.powerOn(this.dir(this.name));
        this.running = false;
        this.waiting = false;
        this.settleWaiters();
        this.showRunning();
        await this.store.save();
        if (status === 0) this.say("The machine is off. \u201cPower on\u201d switches it on.");
    }

    // --- the machine bar -----------------------------------------------

    bindBar() {
        const $ = id => document.getElementById(id);
        const canvas = $("screen");
        canvas.addEventListener("keydown", e => {
            const w = this.keys.word(e);
            if (w === null) return;
            e.preventDefault();
            this.releaseSticky();
            if (this.running) this.type([w]);
        });
        canvas.addEventListener("mousedown", () => canvas.focus());
        $("power-on").onclick = () => this.powerOn();
        $("reset").onclick = () => this.running && this.act({ kind: 2 });
        $("power-off").onclick = () => this.running && this.act({ kind: 1 });
        $("speed").onchange = e => { this.speed = SPEEDS[e.target.value]; };
        this.speed = SPEEDS[$("speed").value];
        for (let d = 0; d < 2; ++d) {
            $(`shelf-${d}`).onchange = e => { if (e.target.value) this.insert(d, e.target.value); };
            $(`eject-${d}`).onclick = () => this.insert(d, "");
            $(`upload-${d}`).onchange = e => { const f = e.target.files[0]; e.target.value = ""; if (f) this.upload(d, f); };
            $(`upload-button-${d}`).onclick = () => $(`upload-${d}`).click();
        }
        $("download-machine").onclick = () => this.downloadMachine();
        $("download-image").onclick = () => this.downloadImage($("images").value);
        $("import").onchange = e => { const f = e.target.files[0]; e.target.value = ""; if (f) this.importMachine(f); };
        $("import-button").onclick = () => $("import").click();
        $("new-button").onclick = () => $("new-dialog").showModal();
        $("new-form").onsubmit = e => { e.preventDefault(); this.newMachine(new FormData(e.target)); };
        $("new-cancel").onclick = () => $("new-dialog").close();
        $("delete-machine").onclick = () => this.deleteMachine();
        $("machines").onchange = e => { location.hash = "#" + encodeURIComponent(e.target.value); };
        for (const b of document.querySelectorAll("#onscreen-keys button")) {
            b.onmousedown = e => e.preventDefault();  // the screen keeps the focus
            b.onclick = () => this.onscreenKey(b.dataset.key);
        }
    }

    onscreenKey(key) {
        if (key === "Ctrl" || key === "Alt") {
            const k = key.toLowerCase();
            this.keys.sticky[k] = !this.keys.sticky[k];
            document.querySelector(`#onscreen-keys [data-key=${key}]`).classList.toggle("on", this.keys.sticky[k]);
            return;
        }
        const w = this.keys.word({ key, ctrlKey: false, altKey: false, shiftKey: false });
        this.releaseSticky();
        if (w !== null && this.running) this.type([w]);
        document.getElementById("screen").focus();
    }
    releaseSticky() {
        for (const k of ["Ctrl", "Alt"]) {
            this.keys.sticky[k.toLowerCase()] = false;
            document.querySelector(`#onscreen-keys [data-key=${k}]`)?.classList.remove("on");
        }
    }

    showRunning() {
        document.getElementById("power-on").disabled = this.running || this.inUse;
        document.getElementById("reset").disabled = !this.running;
        document.getElementById("power-off").disabled = !this.running;
    }

    showDrives() {
        const $ = id => document.getElementById(id);
        for (let d = 0; d < 2; ++d) {
            const box = $(`drive-${d}`);
            box.hidden = !this.driveTypes || this.driveTypes[d] === 0;
            const sel = $(`shelf-${d}`);
            sel.textContent = "";
            const now = this.drives[d];
            sel.add(new Option(now ? `in it: ${now.replace(/.*\//, "")}` : "empty", ""));
            for (const img of this.shelf || []) if (img !== now) sel.add(new Option(img.replace(/.*\//, ""), img));
        }
        const images = $("images");
        images.textContent = "";
        for (const p of [...(this.disks || []), ...(this.shelf || [])]) images.add(new Option(p.replace(`${this.dir(this.name)}/`, ""), p));
    }

    // A diskette change: the running machine takes it at its next turn;
    // one that is off is changed at once, with the same checks.
    insert(drive, image) {
        if (this.running) { this.act({ kind: image ? 3 : 4, drive, image }); return; }
        const failed = this.call.change(this.dir(this.name), drive, image);
        if (failed) { this.dropUpload(drive); this.say(failed, true); }
        this.describe();
        this.store.save();
    }

    // A diskette image from the user's computer, put on the shelf and
    // inserted; a file the drive refuses leaves the shelf again.
    async upload(drive, file) {
        const name = file.name.replace(/[^A-Za-z0-9._-]/g, "_").replace(/^[._-]+/, "") || "diskette.img";
        const path = `${this.dir(this.name)}/shelf/${name}`;
        let exists = false;
        try { this.FS.stat(path); exists = true; } catch (e) { /* a new name */ }
        if (exists) { this.say(`The shelf already holds ${name}: choose it from the drive's list.`, true); return; }
        if (file.size > LARGEST_FILE) {
            this.say(`${file.name} (${file.size} bytes) is no diskette image: too large for any drive.`, true);
            return;
        }
        const bytes = new Uint8Array(await file.arrayBuffer());
        this.store.mkdirs(`${this.dir(this.name)}/shelf`);
        this.FS.writeFile(path, bytes);
        this.uploads[drive] = path;
        this.shelf = [...(this.shelf || []), path];
        this.insert(drive, path);
    }
    dropUpload(drive) {
        const path = this.uploads[drive];
        if (!path) return;
        this.uploads[drive] = null;
        try { this.FS.unlink(path); } catch (e) { /* gone already */ }
        this.shelf = (this.shelf || []).filter(p => p !== path);
        this.showDrives();
    }

    download(bytes, name) {
        const a = document.createElement("a");
        a.href = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
        a.download = name;
        document.body.appendChild(a);
        a.click();
        setTimeout(() => { URL.revokeObjectURL(a.href); a.remove(); }, 1000);
    }

    // The machine directory as `qevpc pack` writes it.
    machineTar() {
        const tar = "/tmp/machine.tar";
        const failed = this.call.pack(this.dir(this.name), tar);
        if (failed) { this.say(failed, true); return null; }
        const bytes = this.FS.readFile(tar);
        this.FS.unlink(tar);
        return bytes;
    }
    downloadMachine() {
        const bytes = this.machineTar();
        if (bytes) this.download(bytes, `${this.name}.tar`);
    }
    downloadImage(path) {
        if (!path) return;
        this.download(this.FS.readFile(path), path.replace(/.*\//, ""));
    }

    freeName(base) {
        base = base.replace(/\.tar$/i, "").replace(/[^A-Za-z0-9._-]/g, "-").replace(/^[^A-Za-z0-9]+/, "").slice(0, 56) || "machine";
        let name = base;
        for (let n = 2; this.exists(name); ++n) name = `${base}-${n}`;
        return name;
    }
    exists(name) {
        try { this.FS.stat(this.dir(name)); return true; } catch (e) { return (this.knownNames || []).includes(name); }
    }

    // A machine from a .tar, as `qevpc unpack` makes it, as a new machine.
    async importMachine(file) {
        this.knownNames = await this.store.list();
        const name = this.freeName(file.name);
        if (file.size === 0) { this.say(`${file.name} is empty: not a machine.`, true); return; }
        if (file.size > LARGEST_FILE * 2) { this.say(`${file.name} is larger than a machine the page takes.`, true); return; }
        const tar = "/tmp/import.tar";
        this.FS.writeFile(tar, new Uint8Array(await file.arrayBuffer()));
        const failed = this.call.unpack(tar, this.dir(name), LARGEST_FILE);
        this.FS.unlink(tar);
        if (failed) { this.say(failed.replaceAll(tar, file.name), true); return; }
        await this.saveOther(name);
        location.hash = "#" + encodeURIComponent(name);
    }

    // A machine of this page's file system, not the one running, into storage.
    async saveOther(name) {
        const other = new MachineStore(this.FS);
        other.db = this.store.db;
        other.track(name, this.dir(name), true);
        const ok = await other.save();
        if (!ok) this.say(`Storage is full: the machine ${name} could not be saved (${other.lastError}).`, true);
        return ok;
    }

    async newMachine(form) {
        this.knownNames = await this.store.list();
        const want = (form.get("name") || "").trim();
        if (!NAME_RULE.test(want)) { this.say(`"${want}" is not a machine name.`, true); return; }
        if (this.exists(want)) { this.say(`There is a machine "${want}" already.`, true); return; }
        const n = k => Number(form.get(k));
        const failed = this.call.create(this.dir(want), n("board"), form.get("cpu"), n("base"), n("ext"),
                                        n("hd0"), n("hd1"), n("fda"), n("fdb"));
        if (failed) { this.say(failed, true); return; }
        document.getElementById("new-dialog").close();
        if (await this.saveOther(want)) location.hash = "#" + encodeURIComponent(want);
    }

    async deleteMachine() {
        if (!confirm(`Delete the machine "${this.name}" from this browser? Its disks and diskettes go with it.`)) return;
        if (this.running) this.act({ kind: 1 });
        // No save of it may come after the removal.
        const pending = this.store.pending;
        this.store.name = null;
        if (pending) await pending;
        await this.store.remove(this.name);
        location.hash = "#default";
    }
}

// --- start-up and the test interface --------------------------------------

window.qevpc = {};
window.qevpc.ready = new Promise(resolve => { window.qevpcReady = resolve; });

window.Module = {
    locateFile: f => f,
    print: t => console.log(t),
    printErr: t => console.warn(t),
    onRuntimeInitialized: async () => {
        const page = new Page(window.Module);
        window.qevpcPage = page;
        page.resolveReady = () => window.qevpcReady();
        page.initFont = (async () => {
            const font = new Uint8Array(await (await fetch("font.psf")).arrayBuffer());
            page.FS.writeFile("/font.psf", font);
        })();
        await page.initFont;
        Object.assign(window.qevpc, {
            screenText: () => page.screen.text.slice(),
            whenIdle: () => new Promise(resolve => {
                // Now when the machine waits in its turn with nothing typed
                // ahead, else at its next wait.
                if (!page.running || (page.wakeUp && page.waiting && page.keysWaiting() === 0 && page.buffered === 0))
                    resolve();
                else page.idleWaiters.push(resolve);
            }),
            cmos: () => Array.from(page.FS.readFile(`${page.dir(page.name)}/cmos.bin`)),
            keys: list => {
                const n = page.call.parseKeys(list);
                if (n < 0) return Promise.reject(new Error(page.call.parseError()));
                const at = page.call.parsedKeys() >> 1;
                const words = Module.HEAPU16.subarray(at, at + n);
                return new Promise(resolve => {
                    page.keyWaiters.push(resolve);
                    page.type(words);
                });
            },
            saved: () => page.store.save(),
            running: () => page.running,
            page,
        });
        try {
            await page.start();
        } catch (e) {
            page.say(`The page could not start: ${e.message || e}`, true);
            window.qevpcReady();
        }
        document.getElementById("screen").focus();
        // ?report: a browser without a driver (the tests' firefox) posts the
        // screen and the canvas to the page's own server once the machine
        // waits for the operator.
        if (new URLSearchParams(location.search).has("report")) {
            await window.qevpc.whenIdle();
            await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
            fetch("report", { method: "POST", body: JSON.stringify({
                screen: window.qevpc.screenText(),
                canvas: document.getElementById("screen").toDataURL("image/png"),
                message: document.getElementById("message").textContent,
            }) });
        }
    },
};
