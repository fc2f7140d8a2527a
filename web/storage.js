// The page's machines in the browser's persistent storage (IndexedDB).
//
// A machine is its directory, /machines/NAME in the page's memory file
// system, kept in two stores:
//   machines  NAME -> { name, files: { PATH: { size, mode } }, dirs: [PATH], saved }
//   blocks    "NAME/PATH#N" -> the Nth BLOCK bytes of the file PATH
// A block of zeros is not stored (it reads as zeros), so a sparse disk
// image costs what it holds.  The file system's writes are watched: each
// write, truncation, rename, removal and mode change marks the blocks and
// files it touched, and a save writes only those, every dirty block of
// every file and the machine's record in one transaction: storage holds
// the machine as it stood at one moment between two of the machine's
// writes (the page saves only while the machine hands the browser its
// turn), as a killed process leaves its files.  A save that fails (the
// storage quota) changes nothing stored; its blocks stay marked for the
// next one.
"use strict";

const BLOCK = 64 * 1024;

class MachineStore {
    constructor(FS) {
        this.FS = FS;
        this.db = null;
        this.name = null;           // the machine being watched
        this.root = null;           // its directory
        this.dirty = new Map();     // path -> Set of block numbers, or "all"
        this.gone = new Set();      // paths removed since the last save
        this.pending = null;        // the save under way (a promise)
        this.lastError = null;
        this.onSaved = () => {};
        this.onFailed = () => {};
    }

    async open() {
        this.db = await new Promise((resolve, reject) => {
            const req = indexedDB.open("qevpc", 1);
            req.onupgradeneeded = () => {
                const db = req.result;
                db.createObjectStore("machines", { keyPath: "name" });
                db.createObjectStore("blocks");
            };
            req.onsuccess = () => resolve(req.result);
            req.onerror = () => reject(req.error);
        });
        this.watch();
    }

    request(store, mode, fn) {
        return new Promise((resolve, reject) => {
            const tx = this.db.transaction(store, mode);
            let result;
            tx.oncomplete = () => resolve(result);
            tx.onerror = () => reject(tx.error);
            tx.onabort = () => reject(tx.error);
            result = fn(tx);
        });
    }

    async list() {
        const all = await new Promise((resolve, reject) => {
            const req = this.db.transaction("machines").objectStore("machines").getAllKeys();
            req.onsuccess = () => resolve(req.result);
            req.onerror = () => reject(req.error);
        });
        return all.sort();
    }

    async record(name) {
        return new Promise((resolve, reject) => {
            const req = this.db.transaction("machines").objectStore("machines").get(name);
            req.onsuccess = () => resolve(req.result || null);
            req.onerror = () => reject(req.error);
        });
    }

    // Puts the stored machine NAME into DIR of the file system; false when
    // storage has none of that name.
    async load(name, dir) {
        const rec = await this.record(name);
        if (!rec) return false;
        const keys = [];
        for (const [path, f] of Object.entries(rec.files))
            for (let n = 0; n * BLOCK < f.size; ++n) keys.push(`${name}/${path}#${n}`);
        const blocks = new Map();
        await this.request("blocks", "readonly", tx => {
            const store = tx.objectStore("blocks");
            for (const k of keys) {
                const req = store.get(k);
                req.onsuccess = () => { if (req.result) blocks.set(k, req.result); };
            }
        });
        this.quiet(() => {
            this.mkdirs(dir);
            for (const d of rec.dirs) this.mkdirs(`${dir}/${d}`);
            for (const [path, f] of Object.entries(rec.files)) {
                const data = new Uint8Array(f.size);
                for (let n = 0; n * BLOCK < f.size; ++n) {
                    const b = blocks.get(`${name}/${path}#${n}`);
                    if (b) data.set(new Uint8Array(b).subarray(0, Math.min(BLOCK, f.size - n * BLOCK)), n * BLOCK);
                }
                this.FS.writeFile(`${dir}/${path}`, data);
                this.FS.chmod(`${dir}/${path}`, f.mode);
            }
        });
        return true;
    }

    // Watches DIR as machine NAME from now on: its next save writes the
    // changes made from here.  With `all`, every file of it counts as
    // changed (a machine new to storage).
    track(name, dir, all) {
        this.name = name;
        this.root = dir;
        this.dirty.clear();
        this.gone.clear();
        if (all) for (const path of this.files(dir)) this.dirty.set(path, "all");
        this.changedDirs = !!all;
    }

    hasChanges() { return this.dirty.size > 0 || this.gone.size > 0 || this.changedDirs; }

    // Saves what changed; resolves true when stored, false when the save
    // failed (this.lastError says why; the changes stay marked).  What is
    // saved is taken at once, as the machine's files stand now, and
    // written in one transaction, which the browser refuses whole when it
    // does not fit its quota.
    save() {
        if (this.pending) return this.pending.then(() => this.save());
        if (!this.name || !this.hasChanges()) return Promise.resolve(true);
        const dirty = this.dirty, gone = this.gone, dirsChanged = this.changedDirs;
        this.dirty = new Map();
        this.gone = new Set();
        this.changedDirs = false;
        const snap = this.snapshot(dirty, gone);
        const restore = error => {
            for (const [path, which] of dirty) this.mark(path, which === "all" ? null : which);
            for (const path of gone) this.gone.add(path);
            this.changedDirs = this.changedDirs || dirsChanged;
            this.lastError = error;
        };
        this.pending = (async () => {
            let ok = false;
            try {
                await this.commit(snap);
                this.lastError = null;
                ok = true;
            } catch (e) {
                restore(e);
            }
            this.pending = null;
            if (ok) this.onSaved(snap.rec);
            else this.onFailed(this.lastError, [...dirty.keys(), ...gone]);
            return ok;
        })();
        return this.pending;
    }

    // The records and blocks a save writes, copied now.
    snapshot(dirty, gone) {
        const name = this.name, root = this.root;
        const rec = { name, files: {}, dirs: [], saved: new Date().toISOString() };
        this.walk(root, "", rec);
        const puts = [], deletes = [], ranges = [];
        let bytes = 0;
        const all = path => IDBKeyRange.bound(`${name}/${path}#`, `${name}/${path}#\uffff`);
        for (const path of gone) if (!rec.files[path]) ranges.push(all(path));
        for (const [path, which] of dirty) {
            const f = rec.files[path];
            if (!f) continue;
            const data = this.contents(`${root}/${path}`);
            const count = Math.ceil(f.size / BLOCK);
            if (which === "all") ranges.push(all(path));
            else ranges.push(IDBKeyRange.bound(`${name}/${path}#${count}`, `${name}/${path}#\uffff`));
            const list = which === "all" ? [...Array(count).keys()] : [...which].filter(n => n < count);
            for (const n of list) {
                const piece = data.subarray(n * BLOCK, Math.min((n + 1) * BLOCK, f.size));
                const key = `${name}/${path}#${n}`;
                if (piece.every(b => b === 0)) { deletes.push(key); continue; }
                puts.push([key, piece.slice().buffer]);
                bytes += piece.length;
            }
        }
        return { rec, puts, deletes, ranges, bytes };
    }

    commit(snap) {
        return new Promise((resolve, reject) => {
            const tx = this.db.transaction(["machines", "blocks"], "readwrite");
            const blocks = tx.objectStore("blocks");
            for (const r of snap.ranges) blocks.delete(r);
            for (const k of snap.deletes) blocks.delete(k);
            for (const [k, v] of snap.puts) blocks.put(v, k);
            tx.objectStore("machines").put(snap.rec);
            tx.oncomplete = () => resolve();
            tx.onabort = () => reject(tx.error || new Error("the save was aborted"));
            tx.onerror = e => e.preventDefault();
        });
    }

    async remove(name) {
        await this.request(["machines", "blocks"], "readwrite", tx => {
            tx.objectStore("machines").delete(name);
            tx.objectStore("blocks").delete(IDBKeyRange.bound(`${name}/`, `${name}/\uffff`));
        });
    }

    // --- the file system -------------------------------------------------

    mkdirs(dir) {
        let at = "";
        for (const part of dir.split("/").filter(Boolean)) {
            at += "/" + part;
            try { this.FS.mkdir(at); } catch (e) { /* there already */ }
        }
    }

    contents(path) {
        const node = this.FS.lookupPath(path).node;
        const c = node.contents;
        if (!c) return new Uint8Array(0);
        return c instanceof Uint8Array ? c.subarray(0, node.usedBytes) : new Uint8Array(c).subarray(0, node.usedBytes);
    }

    // The paths of the plain files under DIR, relative to it.
    files(dir) {
        const rec = { files: {}, dirs: [] };
        this.walk(dir, "", rec);
        return Object.keys(rec.files);
    }

    walk(dir, rel, rec) {
        for (const entry of this.FS.readdir(dir + (rel ? "/" + rel : ""))) {
            if (entry === "." || entry === "..") continue;
            const path = rel ? `${rel}/${entry}` : entry;
            const st = this.FS.stat(`${dir}/${path}`);
            if (this.FS.isDir(st.mode)) {
                rec.dirs.push(path);
                this.walk(dir, path, rec);
            } else if (this.FS.isFile(st.mode) && !scratchFile(entry)) {
                rec.files[path] = { size: st.size, mode: st.mode & 0o777 };
            }
        }
    }

    // The machine's path of a file system path, or null outside it.
    inside(path) {
        if (!this.root || typeof path !== "string") return null;
        const prefix = this.root + "/";
        return path.startsWith(prefix) ? path.slice(prefix.length) : null;
    }

    mark(rel, blocks) {
        if (rel === null) return;
        const cur = this.dirty.get(rel);
        if (cur === "all") return;
        if (blocks === null) { this.dirty.set(rel, "all"); return; }
        const set = cur || new Set();
        for (const n of blocks) set.add(n);
        this.dirty.set(rel, set);
        this.gone.delete(rel);
    }

    markRange(path, start, length) {
        const rel = this.inside(path);
        if (rel === null || length <= 0) return;
        const blocks = [];
        for (let n = Math.floor(start / BLOCK); n * BLOCK < start + length; ++n) blocks.push(n);
        this.mark(rel, blocks);
    }

    quiet(fn) {
        const was = this.muted;
        this.muted = true;
        try { return fn(); } finally { this.muted = was; }
    }

    // The file system calls every write, truncation, rename and removal of
    // the machine's code goes through.
    watch() {
        const FS = this.FS, self = this;
        const wrap = (name, after) => {
            const real = FS[name];
            FS[name] = function (...args) {
                const before = self.muted ? null : after.before ? after.before(...args) : null;
                const result = real.apply(this, args);
                if (!self.muted) after(result, before, ...args);
                return result;
            };
        };
        const writeAfter = (written, start, stream) => self.markRange(stream.path, start, written);
        writeAfter.before = (stream, buffer, offset, length, position) =>
            typeof position === "number" ? position : stream.position;
        wrap("write", writeAfter);
        const sizeAfter = (r, before, target) => {
            const path = typeof target === "string" ? target : FS.getStream(target)?.path;
            const rel = self.inside(path);
            if (rel !== null) self.mark(rel, null);
        };
        wrap("truncate", sizeAfter);
        wrap("ftruncate", sizeAfter);
        wrap("chmod", (r, before, path) => { const rel = self.inside(path); if (rel !== null) self.mark(rel, null); });
        wrap("rename", (r, before, from, to) => {
            const a = self.inside(from), b = self.inside(to);
            if (a !== null) { self.dirty.delete(a); self.gone.add(a); }
            if (b !== null) self.mark(b, null);
        });
        wrap("unlink", (r, before, path) => {
            const rel = self.inside(path);
            if (rel !== null) { self.dirty.delete(rel); self.gone.add(rel); }
        });
        const dirAfter = (r, before, path) => { if (self.inside(path) !== null) self.changedDirs = true; };
        wrap("mkdir", dirAfter);
        wrap("rmdir", dirAfter);
        // A file opened with O_TRUNC or made afresh.
        wrap("open", (stream, before, path, flags) => {
            if (typeof flags === "number" && (flags & (0o1000 | 0o100))) {
                const rel = self.inside(typeof path === "string" ? path : stream.path);
                if (rel !== null) self.mark(rel, null);
            }
        });
    }
}

// The lock and the temporary files of saves are no part of a machine
// (as pc::is_machine_scratch_file says).
function scratchFile(name) {
    return name === ".lock" || name.endsWith(".new") || name.endsWith(".tmp") || /\.tmp\.\d+$/.test(name) ||
        name.endsWith(".partial");
}
