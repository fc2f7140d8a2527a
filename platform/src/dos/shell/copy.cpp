// COPY in the forms of DOS 3.30: one file or many (a wildcard) into a
// directory, onto a name or onto a name pattern; sources joined with "+"
// (and a wildcard copied into one file) into one destination; /A (ASCII:
// a source ends at its first Ctrl-Z, the destination gets one) and /B
// (binary: the bytes as they are) for each file; the devices (CON, NUL,
// the printers and serial ports) as sources and destinations.
//
// A copy of whole files that joins nothing (the common case: one file, or
// a wildcard into a directory) streams each file from its source a piece
// at a time (Volume::copy_from) and holds the files' entries to write
// them in groups; joined and ASCII copies go through Volume::write_file
// with a source that reads each part in turn.
#include <algorithm>
#include <cstring>
#include <map>

#include "dos/shell/commands.h"
#include "dos/shell/text.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace pc::cmd {

using fat::FatError;

namespace {

// --- The command line ------------------------------------------------------

enum class Mode { Default, Ascii, Binary };

// A name of the command line, as typed, and the /A or /B that covers it.
struct Named {
    std::string text;
    Mode mode = Mode::Default;
};

struct CopyLine {
    std::vector<Named> sources;
    Named dest;
    bool has_dest = false;
    bool joined = false;  // a "+" joined sources (or ended the first)
};

// COPY's tail: names; "+" between sources (with or without blanks); /A or
// /B after a name for it and every name after it (before the first name,
// for all); /V (verify) changes nothing here.  Blanks, commas, semicolons
// and "=" separate.  False when more than one name follows the
// sources.
bool parse_copy(const std::string& tail, CopyLine& out) {
    std::vector<std::string> tokens;
    auto separates = [](char c) { return is_blank(c) || c == ',' || c == ';' || c == '='; };
    for (size_t i = 0; i < tail.size();) {
        const char c = tail[i];
        if (separates(c)) {
            ++i;
            continue;
        }
        size_t start = i++;
        if (c != '+')
            while (i < tail.size() && !separates(tail[i]) && tail[i] != '/' && tail[i] != '+') ++i;
        tokens.push_back(tail.substr(start, i - start));
    }
    Mode current = Mode::Default;
    Named* last = nullptr;
    bool source_next = true;  // at the start, or after "+"
    for (const std::string& t : tokens) {
        if (t == "+") {
            out.joined = true;
            if (out.has_dest) return false;
            source_next = true;
            continue;
        }
        if (t[0] == '/') {
            const std::string sw = upper(t);
            if (sw != "/A" && sw != "/B") continue;
            current = sw == "/A" ? Mode::Ascii : Mode::Binary;
            if (last) last->mode = current;
            continue;
        }
        if (source_next) {
            out.sources.push_back({t, current});
            last = &out.sources.back();
            source_next = false;
        } else if (!out.has_dest) {
            out.dest = {t, current};
            out.has_dest = true;
            last = &out.dest;
        } else {
            return false;
        }
    }
    return true;
}

// A name as COPY shows it: as typed, in capitals.  `name` a file the typed
// text matched (a wildcard's, or one of a directory's).
std::string typed_name(const std::string& typed, const std::string& name = {}, bool directory = false) {
    std::string t = upper(typed);
    if (name.empty()) return t;
    if (directory) return t + (t.empty() || t.back() == '\\' || t.back() == ':' ? "" : "\\") + name;
    const size_t cut = t.find_last_of("\\:/");
    return (cut == std::string::npos ? std::string() : t.substr(0, cut + 1)) + name;
}

void say_copied(Shell& sh, int copied) { sh.printf("%9d File(s) copied\r\n", copied); }

// Why a file could not be written (write_file leaves no partial copy, and
// an old file of that name as it was).
void say_write_failed(Shell& sh, FatError err, const std::string& shown) {
    if (err == FatError::DiskFull)
        sh.print("Insufficient disk space\r\n");
    else if (err == FatError::DirFull)
        sh.printf("Cannot create %s: the root directory is full\r\n", shown.c_str());
    else if (err == FatError::BadName)
        sh.print("Invalid filename\r\n");
    else
        sh.printf("Cannot write %s: %s\r\n", shown.c_str(), fat::message(err));
}

// --- Whole files, streamed (no joining, no ASCII) --------------------------

// What COPY copies: the source files (`damaged`: entries that cannot be
// files, named and left out) and where each goes.
struct CopyPlan {
    Place src, dst;
    std::string typed;  // the source as typed
    std::string sdir;
    std::vector<fat::DirEntry> files, damaged;
    bool pattern = false;      // the source names many files: each is shown as it is copied
    bool directory = false;    // the source is a directory (all its files)
    bool into_dir = false;     // the destination is a directory (or the root)
    bool dst_pattern = false;  // the destination is a name pattern

    std::string from(const fat::DirEntry& e) const { return join(sdir, e.name); }
    std::string to(const fat::DirEntry& e) const {
        if (into_dir) return join(dst.path, e.name);
        if (dst_pattern) return join(dst.dir(), apply_pattern(e.name, dst.leaf()));
        return dst.path;
    }
};

// The files the source names; false after the message when there are
// none.
bool plan_sources(Shell& sh, fat::Volume& svol, CopyPlan& plan) {
    FatError err = expand(svol, plan.src, plan.sdir, plan.files, plan.pattern, &plan.damaged);
    plan.directory = plan.pattern && !plan.src.wild();
    for (auto& e : plan.damaged)
        sh.printf("%s - damaged directory entry, skipped\r\n",
                  show_path(plan.src.drive, join(plan.sdir, raw_name(e))).c_str());
    if (err == FatError::None && !plan.files.empty()) return true;
    sh.printf("File not found - %s\r\n", typed_name(plan.typed).c_str());
    say_copied(sh, 0);
    return false;
}

enum class CopyOutcome { Copied, Skipped, Stop };

// One file, streamed from the source a piece at a time.  A file copied
// onto itself or one unreadable source file (a damaged chain) is named and
// skipped; a failed write stops the copy.
CopyOutcome copy_one(Shell& sh, fat::Volume& svol, fat::Volume& out, bool same_volume, const CopyPlan& plan,
                     const fat::DirEntry& e) {
    const std::string from = plan.from(e), to = plan.to(e);
    if (plan.pattern) sh.printf("%s\r\n", typed_name(plan.typed, e.name, plan.directory).c_str());
    if (same_volume && to == from) {
        sh.print("File cannot be copied onto itself\r\n");
        return CopyOutcome::Skipped;
    }
    bool source_failed = false;
    FatError err = out.copy_from(svol, from, to, e.stamp, uint8_t((e.attr & fat::ATTR_READONLY) | fat::ATTR_ARCHIVE),
                                 &source_failed);
    if (err == FatError::None) return CopyOutcome::Copied;
    if (source_failed) {
        sh.printf("Cannot read %s: %s\r\n", show_path(plan.src.drive, from).c_str(), fat::message(err));
        return CopyOutcome::Skipped;
    }
    say_write_failed(sh, err, show_path(plan.dst.drive, to));
    return CopyOutcome::Stop;
}

int copy_files(Shell& sh, CopyPlan& plan, fat::Volume& svol, std::unique_ptr<fat::Volume> dvol) {
    if (!plan_sources(sh, svol, plan)) return 1;
    // Source and destination on one drive share one Volume, so that it
    // never works from a stale copy of the other's FAT.
    const bool same_volume = !dvol;
    fat::Volume& out = same_volume ? svol : *dvol;
    plan.into_dir = plan.dst.path.empty() || out.is_directory(plan.dst.path);
    plan.dst_pattern = !plan.into_dir && plan.dst.wild();

    int copied = 0;
    int status = plan.damaged.empty() ? 0 : 1;
    // The files' FAT changes and entries are written together, a group of
    // files at a time (in the volume's write order).
    out.hold_entries();
    for (auto& e : plan.files) {
        const CopyOutcome done = copy_one(sh, svol, out, same_volume, plan, e);
        if (done != CopyOutcome::Copied) status = 1;
        if (done == CopyOutcome::Stop) break;
        if (done == CopyOutcome::Skipped) continue;
        sh.machine().note_activity();
        ++copied;
    }
    if (FatError se = out.settle(); se != FatError::None) {
        sh.printf("Cannot write %s: %s\r\n", show_path(plan.dst.drive, plan.dst.path).c_str(), fat::message(se));
        status = 1;
    }
    say_copied(sh, copied);
    return status;
}

// --- Joined and ASCII copies, and devices ----------------------------------

// The volumes a copy reads and writes, one per drive.
class Volumes {
public:
    explicit Volumes(Shell& sh) : sh_(sh) {}
    fat::Volume* get(int drive) {
        auto it = vols_.find(drive);
        if (it != vols_.end()) return it->second.get();
        auto v = mount(sh_, drive);
        fat::Volume* out = v.get();
        if (v) vols_[drive] = std::move(v);
        return out;
    }

private:
    Shell& sh_;
    std::map<int, std::unique_ptr<fat::Volume>> vols_;
};

// One part of a destination: a file (at its volume path) or a device's
// text, read as ASCII or binary.
struct Part {
    int drive = 0;
    std::string path;
    fat::DirEntry entry;
    DeviceName device;
    std::string typed;  // the device as typed, for DOS
    std::string shown;
    bool ascii = false;
    std::string bytes;  // a device's text, read before the writing starts
    uint32_t length = 0;
    fat::FileRef ref;
};

// One file (or device) written from its parts.
struct Output {
    Place place;
    DeviceName device;
    std::string typed;
    bool ascii = false;
    std::vector<Part> parts;
};

// A DOS handle for one copy's device (opened through int 21h).
struct DeviceHandle {
    Machine& m;
    int handle = -1;
    DeviceHandle(Machine& machine, const std::string& path, bool write) : m(machine) {
        std::string z = path;
        Regs r;
        r.ax = write ? 0x3D01 : 0x3D00;
        r.ptr = z.data();
        m.interrupt(0x21, r);
        if (!r.carry()) handle = r.ax;
    }
    ~DeviceHandle() {
        if (handle < 0) return;
        Regs r;
        r.ax = 0x3E00;
        r.bx = uint16_t(handle);
        m.interrupt(0x21, r);
    }
    // One transfer (3Fh, 40h); the count, or -1 when the device refused.
    int transfer(bool write, void* data, uint16_t n) {
        Regs r;
        r.ax = write ? 0x4000 : 0x3F00;
        r.bx = uint16_t(handle);
        r.cx = n;
        r.ptr = data;
        m.interrupt(0x21, r);
        return r.carry() ? -1 : r.ax;
    }
};

// A device's text: what it gives up to its Ctrl-Z (a device is read as
// ASCII).  False after the message when it is not ready.
bool read_device(Shell& sh, Part& p) {
    DeviceHandle h(sh.machine(), p.typed, false);
    for (;;) {
        char buf[128];
        int got = h.handle < 0 ? -1 : h.transfer(false, buf, sizeof buf);
        if (got < 0) {
            sh.printf("Not ready error reading device %s\r\n", p.device.name.c_str());
            return false;
        }
        if (got == 0) return true;
        const std::string text(buf, size_t(got));
        const size_t eof = text.find('\x1a');
        p.bytes += text.substr(0, eof);
        if (eof != std::string::npos) return true;
    }
}

// How many bytes of a part go into the destination: a file's size, or in
// ASCII up to its first Ctrl-Z; a device's text.  False after the message
// when the part cannot be read.
bool measure(Shell& sh, Volumes& vols, Part& p) {
    if (p.device.kind != DosDevice::None) {
        if (!read_device(sh, p)) return false;
        p.length = uint32_t(p.bytes.size());
        return true;
    }
    fat::Volume* v = vols.get(p.drive);
    if (!v) return false;
    FatError err = v->open(p.path, p.ref);
    p.length = p.ref.entry.size;
    for (uint32_t at = 0; err == FatError::None && p.ascii && at < p.ref.entry.size;) {
        uint8_t buf[4096];
        uint32_t got = 0;
        err = v->read(p.ref, at, buf, sizeof buf, got);
        if (err != FatError::None || got == 0) break;
        if (const uint8_t* z = static_cast<const uint8_t*>(std::memchr(buf, 0x1A, got))) {
            p.length = at + uint32_t(z - buf);
            break;
        }
        at += got;
    }
    if (err == FatError::None) return true;
    sh.printf("Cannot read %s: %s\r\n", show_path(p.drive, p.path).c_str(), fat::message(err));
    return false;
}

// `n` bytes of a part from `at` into `buf`.
FatError read_part(Volumes& vols, Part& p, uint32_t at, uint8_t* buf, uint32_t n) {
    if (p.device.kind != DosDevice::None) {
        std::memcpy(buf, p.bytes.data() + at, n);
        return FatError::None;
    }
    fat::Volume* v = vols.get(p.drive);
    uint32_t got = 0;
    FatError err = v ? v->read(p.ref, at, buf, n, got) : FatError::DeviceError;
    if (err == FatError::None && got != n) err = FatError::Corrupt;
    return err;
}

// Writes one destination from its parts; false when it was not written
// (after the message).  `stop` is set when the copy cannot go on.
bool write_output(Shell& sh, Volumes& vols, Output& o, bool joined, bool& stop) {
    for (Part& p : o.parts)
        if (!measure(sh, vols, p)) return false;
    if (o.device.kind != DosDevice::None) {
        DeviceHandle h(sh.machine(), o.typed, true);
        for (Part& p : o.parts)
            for (uint32_t at = 0; at < p.length;) {
                uint8_t buf[4096];
                const uint32_t n = std::min<uint32_t>(sizeof buf, p.length - at);
                if (FatError e = read_part(vols, p, at, buf, n); e != FatError::None) {
                    sh.printf("Cannot read %s: %s\r\n", show_path(p.drive, p.path).c_str(), fat::message(e));
                    return false;
                }
                if (h.handle < 0 || h.transfer(true, buf, uint16_t(n)) != int(n)) {
                    sh.printf("Not ready error writing device %s\r\n", o.device.name.c_str());
                    stop = true;
                    return false;
                }
                at += n;
            }
        return true;
    }
    fat::Volume* out = vols.get(o.place.drive);
    if (!out) {
        stop = true;
        return false;
    }
    uint64_t total = o.ascii ? 1 : 0;
    for (const Part& p : o.parts) total += p.length;
    if (total > 0xFFFFFFFFu) {
        say_write_failed(sh, FatError::DiskFull, show_path(o.place.drive, o.place.path));
        stop = true;
        return false;
    }
    // The joined stream: each part in turn, then the ASCII end.
    const Part* source_failed = nullptr;
    auto source = [&](uint32_t offset, uint8_t* buf, uint32_t n) {
        uint64_t start = 0;
        for (Part& p : o.parts) {
            const uint64_t end = start + p.length;
            if (offset < end && offset + uint64_t(n) > start) {
                const uint32_t from = uint32_t(std::max<uint64_t>(offset, start));
                const uint32_t to = uint32_t(std::min<uint64_t>(uint64_t(offset) + n, end));
                if (FatError e = read_part(vols, p, uint32_t(from - start), buf + (from - offset), to - from);
                    e != FatError::None) {
                    source_failed = &p;
                    return e;
                }
            }
            start = end;
        }
        if (o.ascii && offset <= start && start < uint64_t(offset) + n) buf[start - offset] = 0x1A;
        return FatError::None;
    };
    // A joined copy is new (dated now); one file keeps its date and time.
    const Part& first = o.parts.front();
    const bool one_file = !joined && o.parts.size() == 1 && first.device.kind == DosDevice::None;
    const fat::Stamp stamp = one_file ? first.ref.entry.stamp : sh.machine().dos().drives().now();
    const uint8_t attr = uint8_t(one_file ? (first.ref.entry.attr & fat::ATTR_READONLY) | fat::ATTR_ARCHIVE
                                          : fat::ATTR_ARCHIVE);
    FatError err = out->write_file(o.place.path, uint32_t(total), source, stamp, attr);
    if (err == FatError::None) return true;
    if (source_failed) {
        sh.printf("Cannot read %s: %s\r\n", show_path(source_failed->drive, source_failed->path).c_str(),
                  fat::message(err));
        return false;
    }
    say_write_failed(sh, err, show_path(o.place.drive, o.place.path));
    stop = true;
    return false;
}

// A source name taken apart: its place, or the device it names.
struct Source {
    Named named;
    Place place;
    DeviceName device;
};

// The parts a source gives: every file a wildcard or directory matches,
// the one file, or the device.  Damaged entries are named and left out.
std::vector<Part> parts_of(Shell& sh, Volumes& vols, const Source& s, bool ascii) {
    std::vector<Part> out;
    if (s.device.kind != DosDevice::None) {
        Part p;
        p.device = s.device;
        p.typed = s.named.text;
        p.shown = typed_name(s.named.text);
        p.ascii = true;
        out.push_back(p);
        return out;
    }
    fat::Volume* v = vols.get(s.place.drive);
    if (!v) return out;
    std::string dir;
    std::vector<fat::DirEntry> files, damaged;
    bool pattern = false;
    if (expand(*v, s.place, dir, files, pattern, &damaged) != FatError::None) return out;
    for (auto& e : damaged)
        sh.printf("%s - damaged directory entry, skipped\r\n", show_path(s.place.drive, join(dir, raw_name(e))).c_str());
    for (auto& e : files) {
        Part p;
        p.drive = s.place.drive;
        p.path = join(dir, e.name);
        p.entry = e;
        p.shown = pattern ? typed_name(s.named.text, e.name, !s.place.wild()) : typed_name(s.named.text);
        p.ascii = ascii;
        out.push_back(p);
    }
    return out;
}

bool ascii_mode(Mode m, bool joined) { return m == Mode::Ascii || (m == Mode::Default && joined); }

int copy_joined(Shell& sh, const CopyLine& line, std::vector<Source>& sources, const Source& dest) {
    Volumes vols(sh);
    const Source& first = sources.front();
    // Where the parts go: one destination (a file or a device), or one for
    // each file of the first source (into a directory, by a name pattern,
    // or onto itself when no destination is given), the other sources'
    // wildcards then taking that file's name.
    bool into_dir = false, by_pattern = false;
    if (dest.device.kind == DosDevice::None) {
        fat::Volume* dv = vols.get(dest.place.drive);
        if (!dv) return 1;
        into_dir = dest.place.path.empty() || dv->is_directory(dest.place.path);
        by_pattern = !into_dir && dest.place.wild();
    }
    const bool each = into_dir || by_pattern;
    const bool concat = line.joined || (!each && first.place.wild() && first.device.kind == DosDevice::None);
    const bool dest_ascii = ascii_mode(line.has_dest ? line.dest.mode : first.named.mode, concat);
    const bool show = concat || first.place.wild();

    std::vector<Output> outputs;
    auto output_for = [&](const std::string& name) {
        Output o;
        o.device = dest.device;
        o.typed = dest.named.text;
        o.ascii = dest_ascii && dest.device.kind == DosDevice::None;
        o.place = dest.place;
        if (into_dir) o.place.path = join(dest.place.path, name);
        if (by_pattern) o.place.path = join(dest.place.dir(), apply_pattern(name, dest.place.leaf()));
        return o;
    };
    if (!each) {
        Output o = output_for("");
        for (const Source& s : sources)
            for (Part& p : parts_of(sh, vols, s, ascii_mode(s.named.mode, concat))) o.parts.push_back(p);
        if (!o.parts.empty()) outputs.push_back(o);
    } else {
        if (first.device.kind != DosDevice::None) {
            sh.print("File creation error\r\n");
            say_copied(sh, 0);
            return 1;
        }
        for (Part& p : parts_of(sh, vols, first, ascii_mode(first.named.mode, concat))) {
            Output o = output_for(p.entry.name);
            o.parts.push_back(p);
            for (size_t i = 1; i < sources.size(); ++i) {
                const Source& s = sources[i];
                const bool ascii = ascii_mode(s.named.mode, concat);
                if (!s.place.wild()) {
                    for (Part& q : parts_of(sh, vols, s, ascii)) o.parts.push_back(q);
                    continue;
                }
                Source named = s;
                const std::string name = apply_pattern(p.entry.name, s.place.leaf());
                named.place.path = join(s.place.dir(), name);
                named.named.text = typed_name(s.named.text, name);
                fat::Volume* v = vols.get(named.place.drive);
                fat::DirEntry e;
                if (v && v->stat(named.place.path, e) == FatError::None && !e.is_dir() && !e.is_label())
                    for (Part& q : parts_of(sh, vols, named, ascii)) o.parts.push_back(q);
            }
            outputs.push_back(o);
        }
    }
    // Sources joined onto the first, which is not there: nothing to join onto.
    const bool onto_first = line.joined && !line.has_dest;
    if (outputs.empty() || (onto_first && !each && outputs.front().parts.front().path != dest.place.path)) {
        sh.printf("File not found - %s\r\n", typed_name(first.named.text).c_str());
        say_copied(sh, 0);
        return 1;
    }
    int copied = 0, status = 0;
    for (Output& o : outputs) {
        // The destination's old text is the start of a joined copy onto
        // its first part; a later part it is lost before it is read.
        std::vector<Part> kept;
        for (size_t i = 0; i < o.parts.size(); ++i) {
            Part& p = o.parts[i];
            if (show) sh.printf("%s\r\n", p.shown.c_str());
            const bool is_dest = o.device.kind == DosDevice::None && p.device.kind == DosDevice::None &&
                                 p.drive == o.place.drive && p.path == o.place.path;
            if (is_dest && (i > 0 || !concat)) {
                sh.print(i > 0 ? "Content of destination lost before copy\r\n"
                               : "File cannot be copied onto itself\r\n");
                status = 1;
                continue;
            }
            kept.push_back(p);
        }
        o.parts = std::move(kept);
        if (o.parts.empty()) continue;
        bool stop = false;
        if (write_output(sh, vols, o, concat, stop)) {
            sh.machine().note_activity();
            ++copied;
        } else {
            status = 1;
        }
        if (stop) break;
    }
    say_copied(sh, copied);
    return status;
}

}  // namespace

int copy(Shell& sh, const CommandLine& cl, const Arguments&) {
    CopyLine line;
    if (!parse_copy(cl.tail, line)) {
        sh.print("Invalid number of parameters\r\n");
        return 1;
    }
    if (line.sources.empty()) {
        sh.print("Required parameter missing\r\n");
        return 1;
    }
    std::vector<Source> sources;
    for (const Named& n : line.sources) {
        Source s{n, {}, dos_device(n.text)};
        if (!resolve(sh, n.text, s.place)) return 1;
        sources.push_back(s);
    }
    // No destination: the current directory; for sources joined, the first
    // source (the others are appended to it).
    Source dest{line.has_dest ? line.dest : Named{line.joined ? line.sources.front().text : std::string()}, {}, {}};
    dest.device = dos_device(dest.named.text);
    if (!resolve(sh, dest.named.text, dest.place)) return 1;

    const Source& src = sources.front();
    const bool plain = !line.joined && sources.size() == 1 && src.device.kind == DosDevice::None &&
                       dest.device.kind == DosDevice::None && src.named.mode != Mode::Ascii &&
                       (!line.has_dest || line.dest.mode != Mode::Ascii);
    if (plain) {
        auto svol = mount(sh, src.place.drive);
        if (!svol) return 1;
        std::unique_ptr<fat::Volume> dvol;
        if (dest.place.drive != src.place.drive && !(dvol = mount(sh, dest.place.drive))) return 1;
        fat::Volume& out = dvol ? *dvol : *svol;
        // A wildcard or a directory into one file joins its files.
        const bool one_file = !dest.place.path.empty() && !out.is_directory(dest.place.path) && !dest.place.wild();
        const bool many = src.place.wild() || src.place.path.empty() || svol->is_directory(src.place.path);
        if (!(one_file && many)) {
            CopyPlan plan;
            plan.src = src.place;
            plan.dst = dest.place;
            plan.typed = src.named.text;
            return copy_files(sh, plan, *svol, std::move(dvol));
        }
    }
    return copy_joined(sh, line, sources, dest);
}

}  // namespace pc::cmd
