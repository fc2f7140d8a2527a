// The command interpreter: parsing, the program search, the built-in
// commands that need no volume work, the interactive prompt and the
// keyboard functions of int 21h that read standard input.
#include "pc/shell.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/call_buffer.h"
#include "dos/shell/commands.h"
#include "dos/shell/text.h"
#include "pc/dos.h"
#include "pc/disks.h"
#include "pc/drives.h"
#include "pc/events.h"
#include "pc/fat.h"
#include "pc/machine.h"
#include "pc/memory.h"

namespace pc {

namespace {

// Characters that end a command name as DOS reads it.
bool ends_name(char c) {
    // Backslash, colon and dot are not here, so a path, "A:" or "ECHO.text" stays one name, while
    // "FORMAT/S" splits into "FORMAT" and "/S".
    return is_blank(c) || c == '/' || c == '<' || c == '>' || c == '|' || c == ',' ||
           c == ';' || c == '=' || c == '+';
}

}  // namespace

CommandLine parse_command_line(const std::string& raw) {
    CommandLine cl;
    std::string line;
    // Take out "< file", "> file" and ">> file" (with or without blanks);
    // the rest is the command.
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\r' || c == '\n') break;
        if (c != '<' && c != '>') {
            line.push_back(c);
            continue;
        }
        const bool append = c == '>' && i + 1 < raw.size() && raw[i + 1] == '>';
        size_t j = i + (append ? 2 : 1);
        while (j < raw.size() && is_blank(raw[j])) ++j;
        size_t k = j;
        while (k < raw.size() && !is_blank(raw[k]) && raw[k] != '<' && raw[k] != '>' &&
               raw[k] != '|' && raw[k] != '\r' && raw[k] != '\n')
            ++k;
        if (k == j) {
            cl.error = "Syntax error";
            return cl;
        }
        if (c == '<') {
            cl.input = raw.substr(j, k - j);
        } else {
            cl.output = raw.substr(j, k - j);
            cl.append = append;
        }
        i = k - 1;
    }
    size_t i = 0;
    while (i < line.size() && (is_blank(line[i]) || line[i] == '@')) ++i;
    size_t start = i;
    while (i < line.size() && !ends_name(line[i])) ++i;
    cl.typed = line.substr(start, i - start);
    cl.name = upper(cl.typed);
    cl.tail = line.substr(i);
    while (!cl.tail.empty() && is_blank(cl.tail.back())) cl.tail.pop_back();
    if (cl.name.empty() && !cl.input.empty()) cl.error = "Syntax error";
    return cl;
}

// "c:\dos\format.com" becomes "FORMAT". An extension other than COM, EXE or BAT stays part of the
// name.
std::string command_base_name(const std::string& name) {
    std::string n = upper(name);
    size_t cut = n.find_last_of("\\/:");
    if (cut != std::string::npos) n = n.substr(cut + 1);
    size_t dot = n.rfind('.');
    if (dot != std::string::npos) {
        std::string ext = n.substr(dot);
        if (ext == ".COM" || ext == ".EXE" || ext == ".BAT") n = n.substr(0, dot);
    }
    return n;
}

// The whole switch must match, value included: "/N:9" is found only if it was typed with the 9.
bool Arguments::has(const std::string& sw) const {
    std::string want = upper(sw);
    return std::find(switches.begin(), switches.end(), want) != switches.end();
}

// The key includes its slash: "/T" finds "/T:80" and gives "80". The first match wins, and an
// absent switch and an empty value both give an empty string.
std::string Arguments::value(const std::string& key) const {
    std::string k = upper(key) + ":";
    for (const auto& s : switches)
        if (s.compare(0, k.size(), k) == 0) return s.substr(k.size());
    return {};
}

// A slash starts a switch even without a blank before it: "A:/S /N:9" gives the word "A:" and the
// switches "/S" and "/N:9". Switches are upper-cased, words keep their case.
Arguments split_arguments(const std::string& tail) {
    Arguments a;
    size_t i = 0;
    while (i < tail.size()) {
        if (is_blank(tail[i]) || tail[i] == ',' || tail[i] == ';' || tail[i] == '=') {
            ++i;
            continue;
        }
        size_t start = i;
        if (tail[i] == '/') {
            ++i;
            while (i < tail.size() && !is_blank(tail[i]) && tail[i] != '/') ++i;
            std::string sw = upper(tail.substr(start, i - start));
            // A slash standing alone is dropped.
            if (sw.size() > 1) a.switches.push_back(sw);
            continue;
        }
        while (i < tail.size() && !is_blank(tail[i]) && tail[i] != '/' && tail[i] != ',' &&
               tail[i] != ';' && tail[i] != '=')
            ++i;
        a.words.push_back(tail.substr(start, i - start));
    }
    return a;
}

// --- Shell --------------------------------------------------------------------

Shell::Shell(Machine& m, DosSystem& dos) : m_(m), dos_(dos) {}
Shell::~Shell() = default;

void Shell::print(std::string_view text) { dos_.write_stdout(text.data(), text.size()); }

void Shell::printf(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0) print(std::string_view(buf, std::min<size_t>(size_t(n), sizeof buf - 1)));
}

bool Shell::input_redirected() const { return dos_.stdin_handle() > 0; }

// Tells whether bytes remain without consuming any: it asks for the position, then the end, and
// then restores the position.
bool Shell::redirected_input_left() {
    // Where the file stands and where it ends (int 21h 42h), then back.
    auto seek = [this](uint8_t how, uint32_t to, uint32_t& at) {
        Regs r;
        // AL picks the origin: 0 the start, 1 the current position, 2 the end. The new position
        // comes back in DX:AX.
        r.ax = uint16_t(0x4200 | how);
        r.bx = uint16_t(dos_.stdin_handle());
        r.cx = uint16_t(to >> 16);
        r.dx = uint16_t(to);
        m_.interrupt(0x21, r);
        at = uint32_t(r.dx) << 16 | r.ax;
        return !r.carry();
    };
    uint32_t pos = 0, end = 0, ignored = 0;
    // Input that cannot be positioned counts as having something left, so the reader finds the end
    // by reading.
    if (!seek(1, 0, pos) || !seek(2, 0, end)) return true;
    seek(0, pos, ignored);
    return pos < end;
}

// Gives one character, or a negative value at the end of redirected input. An extended key takes
// two calls: F1 gives 0 first, then its scan code 3Bh, held in pending_scan_ in between.
int Shell::read_char() {
    if (input_redirected()) return dos_.read_stdin_byte();
    if (pending_scan_ >= 0) {
        int s = pending_scan_;
        pending_scan_ = -1;
        return s;
    }
    Regs r;
    r.ax = 0x0000;
    m_.interrupt(0x16, r);
    int ch = r.al();
    if (ch == 0 || ch == 0xE0) {
        // E0h with no scan code is a typed character of that code, not the prefix of an extended
        // key.
        if (ch == 0xE0 && r.ah() == 0) return ch;
        pending_scan_ = r.ah();
        return 0;
    }
    return ch;
}

bool Shell::read_line(std::string& line, size_t max, bool* escaped) {
    // What the operator types next is looked up afresh (an image may have
    // changed on the host meanwhile).
    last_search_.valid = false;
    line.clear();
    if (escaped) *escaped = false;
    for (;;) {
        int c = read_char();
        if (c < 0) return false;
        if (c == 0) {  // an extended key: drop its scan code
            read_char();
            continue;
        }
        if (c == '\r') {
            print("\r\n");
            return true;
        }
        if (c == '\n') continue;  // the LF of a CR LF pair in a file
        if (c == 0x1B) {
            if (escaped) {
                *escaped = true;
                line.clear();
                print("\\\r\n");
                return true;
            }
            // DOS: Esc throws the line away and starts a fresh one.
            line.clear();
            print("\\\r\n");
            continue;
        }
        if (c == 3) {  // Ctrl-C: DOS drops the line
            line.clear();
            print("^C\r\n");
            return true;
        }
        if (c == 8) {
            if (!line.empty()) {
                line.pop_back();
                print("\b \b");
            }
            continue;
        }
        if (c < 0x20) continue;
        if (line.size() < max) {
            line.push_back(char(c));
            print(std::string(1, char(c)));
        }
    }
}

// --- The keyboard functions of int 21h (its table is in dos_system.cpp) ----

// 01h: read a character with echo.
void Shell::dos_2101_read_echo(Regs& r) {
    int c = read_char();
    if (c < 0) c = 0x1A;
    if (c != 0) print(std::string(1, char(c)));
    r.set_al(uint8_t(c));
}

// 07h / 08h: read a character without echo.
void Shell::dos_2107_read_raw(Regs& r) {
    int c = read_char();
    r.set_al(uint8_t(c < 0 ? 0x1A : c));
}

// 06h: direct console I/O: DL = FFh reads without waiting (ZF set when
// nothing is there), any other DL is written.
void Shell::dos_2106_direct_io(Regs& r) {
    if (r.dl() != 0xFF) {
        char c = char(r.dl());
        print(std::string(1, c));
        r.set_al(uint8_t(c));
        return;
    }
    bool ready = input_redirected() || pending_scan_ >= 0;
    if (!ready) {
        Regs k;
        k.ax = 0x0100;
        m_.interrupt(0x16, k);
        ready = !(k.flags & FLAG_ZF);
    }
    if (!ready) {
        r.flags |= FLAG_ZF;
        r.set_al(0);
        return;
    }
    int c = read_char();
    r.flags &= uint16_t(~FLAG_ZF);
    r.set_al(uint8_t(c < 0 ? 0x1A : c));
}

// 0Ah: buffered line input into DS:DX (byte 0 room, byte 1 count read,
// then the text and CR).
void Shell::dos_210a_read_line(Regs& r) {
    CallBuffer buf(m_.mem(), r.ptr, r.ds, r.dx, CallBuffer::Addressing::InSegment);
    size_t room = buf.get(0);
    if (room == 0) return;
    std::string line;
    read_line(line, room - 1);
    buf.put(1, uint8_t(line.size()));
    for (size_t i = 0; i < line.size(); ++i) buf.put(2 + i, uint8_t(line[i]));
    buf.put(2 + line.size(), '\r');
}

// 0Bh: input status, AL = FFh when a character is waiting.
void Shell::dos_210b_input_status(Regs& r) {
    if (input_redirected()) {
        r.set_al(redirected_input_left() ? 0xFF : 0x00);
        return;
    }
    Regs k;
    k.ax = 0x0100;
    m_.interrupt(0x16, k);
    r.set_al((k.flags & FLAG_ZF) && pending_scan_ < 0 ? 0x00 : 0xFF);
}

// 0Ch: flush the keyboard buffer, then run function AL.
void Shell::dos_210c_flush_and_read(Regs& r) {
    if (!input_redirected()) {
        pending_scan_ = -1;
        for (;;) {
            Regs k;
            k.ax = 0x0100;
            m_.interrupt(0x16, k);
            if (k.flags & FLAG_ZF) break;
            k.ax = 0x0000;
            m_.interrupt(0x16, k);
        }
    }
    uint8_t f = r.al();
    if (f == 0x01 || f == 0x06 || f == 0x07 || f == 0x08 || f == 0x0A) {
        r.set_ah(f);
        m_.interrupt(0x21, r);
    }
}

namespace {

// Standard input or output redirected to a file or device (through DOS)
// for the length of one command; the previous handle comes back.
class Redirect {
public:
    Redirect(Machine& m, DosSystem& dos, bool output)
        : m_(m), dos_(dos), output_(output), previous_(output ? dos.stdout_handle() : dos.stdin_handle()) {}
    // Input: opens the file (3Dh).  Output: creates it (3Ch), or with
    // `append` opens it (3Dh, created when missing) and goes to its end,
    // writing over a final Ctrl-Z.  False when it cannot.
    bool open(const std::string& path, bool append = false) {
        std::string z = path;
        Regs r;
        r.ax = !output_ ? 0x3D00 : append ? 0x3D02 : 0x3C00;
        r.ptr = z.data();
        m_.interrupt(0x21, r);
        if (r.carry() && append) {
            r = Regs{};
            r.ax = 0x3C00;
            r.ptr = z.data();
            m_.interrupt(0x21, r);
        }
        if (r.carry()) return false;
        handle_ = r.ax;
        if (append) to_end();
        if (output_)
            dos_.redirect_stdout(handle_);
        else
            dos_.redirect_stdin(handle_);
        return true;
    }
    ~Redirect() {
        if (handle_ < 0) return;
        const int back = previous_ > 0 ? previous_ : -1;
        if (output_)
            dos_.redirect_stdout(back);
        else
            dos_.redirect_stdin(back);
        Regs r;
        r.ax = 0x3E00;
        r.bx = uint16_t(handle_);
        m_.interrupt(0x21, r);
    }

private:
    void seek(uint8_t how, int32_t to, uint32_t& at) {
        Regs r;
        r.ax = uint16_t(0x4200 | how);
        r.bx = uint16_t(handle_);
        r.cx = uint16_t(uint32_t(to) >> 16);
        r.dx = uint16_t(to);
        m_.interrupt(0x21, r);
        at = uint32_t(r.dx) << 16 | r.ax;
    }
    void to_end() {
        uint32_t end = 0;
        seek(2, 0, end);
        if (end == 0) return;
        uint32_t at = 0;
        seek(0, int32_t(end - 1), at);
        uint8_t last = 0;
        Regs r;
        r.ax = 0x3F00;
        r.bx = uint16_t(handle_);
        r.cx = 1;
        r.ptr = &last;
        m_.interrupt(0x21, r);
        seek(0, int32_t(last == 0x1A ? end - 1 : end), at);
    }
    Machine& m_;
    DosSystem& dos_;
    bool output_;
    int previous_;
    int handle_ = -1;
};

// The commands of a line joined by "|" (one when there is none).
std::vector<std::string> pipe_stages(const std::string& line) {
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\r' || c == '\n') break;
        if (c == '|')
            out.emplace_back();
        else
            out.back().push_back(c);
    }
    return out;
}

}  // namespace

int Shell::run(const std::string& line) {
    MachineBinding bind(m_);
    if (std::vector<std::string> stages = pipe_stages(line); stages.size() > 1) return run_pipe(stages);
    CommandLine cl = parse_command_line(line);
    if (!cl.error.empty()) {
        print(cl.error + "\r\n");
        return 1;
    }
    if (cl.empty() && cl.output.empty()) return 0;
    Redirect in(m_, dos_, false), out(m_, dos_, true);
    if (!cl.input.empty() && !in.open(cl.input)) {
        print("File not found\r\n");
        return 1;
    }
    if (!cl.output.empty() && !out.open(cl.output, cl.append)) {
        print("File creation error\r\n");
        return 1;
    }
    if (cl.empty()) return 0;  // "> FILE" alone makes the file empty
    return dispatch(cl);
}

int Shell::run_pipe(const std::vector<std::string>& stages) {
    for (const std::string& s : stages)
        if (s.find_first_not_of(" \t") == std::string::npos) {
            print("Syntax error\r\n");
            return 1;
        }
    // As DOS 3.30 pipes: each command's output goes into a file of a
    // unique name (int 21h 5Ah) in the root of the current drive, the
    // next command reads it as its input, and the file is deleted after.
    const std::string root = std::string(1, char('A' + dos_.drives().current())) + ":\\";
    auto remove = [this](const std::string& path) {
        if (path.empty()) return;
        std::string z = path;
        Regs r;
        r.ax = 0x4100;
        r.ptr = z.data();
        m_.interrupt(0x21, r);
    };
    std::string from;
    int status = 0;
    const uint64_t job = job_ends_;
    for (size_t i = 0; i < stages.size(); ++i) {
        std::string to;
        if (i + 1 < stages.size()) {
            char name[80] = {};
            root.copy(name, root.size());
            Regs r;
            r.ax = 0x5A00;
            r.cx = 0;
            r.ptr = name;
            m_.interrupt(0x21, r);
            if (r.carry()) {
                remove(from);
                print("Intermediate file error during pipe\r\n");
                return 1;
            }
            Regs c;
            c.ax = 0x3E00;
            c.bx = r.ax;
            m_.interrupt(0x21, c);
            to = name;
        }
        std::string line = stages[i];
        if (!from.empty()) line += " <" + from;
        if (!to.empty()) line += " >" + to;
        status = run(line);
        remove(from);
        from = to;
        if (job_ends_ != job) break;  // the batch job ended (Ctrl-C)
    }
    remove(from);
    return status;
}

// Runs a line as a secondary interpreter would: it inherits the environment, but what it changes
// there is gone afterwards.
int Shell::run_child(const std::string& line) {
    MachineBinding bind(m_);
    // The count includes both programs and secondary interpreters, so "COMMAND /C" uses two
    // levels.
    if (program_depth_ > 8) {
        print("Commands nested too deeply\r\n");
        return 1;
    }
    Secondary second(*this);
    return run(line);
}

// Sets the parent's state aside: the environment is copied, since the child inherits it, while the
// batch state is swapped out. errorlevel_ is not saved, so the child's result reaches the parent.
Shell::Secondary::Secondary(Shell& sh) : sh_(sh), env_(sh.env_), echo_(sh.echo_), in_for_(sh.in_for_) {
    batch_.swap(sh.batch_);
    ++sh.program_depth_;
    sh.echo_ = true;
    sh.in_for_ = false;
}

// Being a destructor, this also puts the state back when an exception leaves the child.
Shell::Secondary::~Secondary() {
    sh_.batch_.swap(batch_);
    sh_.env_ = std::move(env_);
    sh_.echo_ = echo_;
    sh_.in_for_ = in_for_;
    --sh_.program_depth_;
}

// One stand-in program: a program of DOS or of the maker's kit whose file
// the shell carries out itself.  `needs_file`: it runs only from a file the
// program search finds (it is not one of the machine's own programs, so it
// does not answer to its name before DOS is started from a disk).
struct Shell::StandIn {
    const char* name;  // the file's base name
    // Read by runs_by_name; once the file has been found on a volume it no longer matters.
    bool needs_file;
    Handler run;
    const char* help;
};

const Shell::StandIn* Shell::stand_in(const std::string& base) {
    static const StandIn TABLE[] = {
        {"FORMAT", false, cmd::format, "formats a diskette or a partition"},
        {"DISKCOPY", false, cmd::diskcopy, "copies a whole diskette"},
        {"FDISK", false, cmd::fdisk, "partitions the fixed disks"},
        {"COMMAND", false, cmd_command, "runs a line (/C), or opens a secondary prompt"},
        // The maker's start-up utility has nothing to set up on this
        // machine; it ends at once.
        {"ZIZIZ", true, cmd_nothing, "the maker's start-up utility"},
    };
    for (const StandIn& s : TABLE)
        if (base == s.name) return &s;
    return nullptr;
}

// Once DOS is started from a disk the answer is always no, and a program must be found as a file.
// The needs_file test comes ahead of the machine's own programs, so such a name is refused even if
// one is registered under it.
bool Shell::runs_by_name(const std::string& base) {
    const StandIn* s = stand_in(base);
    return !booted_ && !(s && s->needs_file) && (s || m_.programs().count(base));
}

bool Shell::can_run(const std::string& raw) {
    CommandLine cl = parse_command_line(raw);
    const std::string name = cl.name;
    if (name.empty()) return false;
    if (name.size() == 2 && name[1] == ':') return true;
    if (built_in(cl)) return true;
    std::string base = command_base_name(name);
    MachineBinding bind(m_);
    Found f;
    if (find_program(name, f)) return true;
    return runs_by_name(base);
}

bool Shell::find_program(const std::string& raw, Found& out) {
    std::string name = upper(raw);
    Drives& drives = dos_.drives();
    size_t cut = name.find_last_of("\\:");
    std::string leaf = cut == std::string::npos ? name : name.substr(cut + 1);
    if (leaf.empty()) return false;
    std::vector<std::string> exts;
    size_t dot = leaf.rfind('.');
    if (dot == std::string::npos) {
        exts = {"COM", "EXE", "BAT"};
    } else {
        std::string e = leaf.substr(dot + 1);
        if (e != "COM" && e != "EXE" && e != "BAT") return false;
        exts = {e};
        name = name.substr(0, name.size() - e.size() - 1);
    }
    std::vector<std::string> places;
    if (cut != std::string::npos) {
        places.push_back(name);
    } else {
        places.push_back(name);
        std::string path = env("PATH");
        size_t at = 0;
        while (at <= path.size()) {
            size_t semi = path.find(';', at);
            if (semi == std::string::npos) semi = path.size();
            std::string dir = path.substr(at, semi - at);
            while (!dir.empty() && is_blank(dir.back())) dir.pop_back();
            while (!dir.empty() && is_blank(dir.front())) dir.erase(dir.begin());
            if (!dir.empty()) places.push_back(dir + (dir.back() == '\\' || dir.back() == ':' ? "" : "\\") + name);
            at = semi + 1;
        }
    }
    // The places as drive and volume path (no disk is read for that).
    std::vector<std::pair<int, std::string>> where;
    bool memory = false;
    for (const std::string& place : places) {
        int drive = 0;
        std::string vol_path;
        if (!drives.resolve(place, drive, vol_path) || !drives.valid(drive)) continue;
        memory = memory || drives.is_memory_drive(drive);
        where.emplace_back(drive, std::move(vol_path));
    }
    // The same search with the disks as they were: the same answer.  A RAM
    // drive changes without disk activity, so a search there is made anew.
    const uint32_t changes[2] = {m_.disks().diskette_changes(0), m_.disks().diskette_changes(1)};
    LastSearch& last = last_search_;
    if (!memory && last.valid && last.activity == m_.activity() && last.diskette_changes[0] == changes[0] &&
        last.diskette_changes[1] == changes[1] && last.exts == exts && last.places == where) {
        if (last.found) out = last.result;
        return last.found;
    }
    bool found = false;
    // Each drive mounted once for the places on it that follow each other.
    int mounted = -1;
    std::unique_ptr<fat::Volume> vol;
    for (const auto& [drive, vol_path] : where) {
        if (drive != mounted) {
            fat::FatError err = fat::FatError::None;
            vol = drives.mount(drive, err);
            mounted = drive;
        }
        if (!vol) continue;
        for (const std::string& e : exts) {
            fat::DirEntry d;
            std::string p = vol_path + "." + e;
            if (vol->stat(p, d) != fat::FatError::None || d.is_dir() || d.is_label()) continue;
            out.drive = drive;
            out.path = p;
            out.ext = e;
            out.shown = std::string(1, char('A' + drive)) + ":\\" + p;
            found = true;
            break;
        }
        if (found) break;
    }
    vol.reset();
    last.valid = !memory;
    if (last.valid) {
        last.exts = std::move(exts);
        last.places = std::move(where);
        last.diskette_changes[0] = changes[0];
        last.diskette_changes[1] = changes[1];
        last.activity = m_.activity();
        last.found = found;
        if (found) last.result = out;
    }
    return found;
}

// One built-in command: what runs it, and a line on what it does.  `name`
// ending in "." matches every name it begins ("ECHO." takes "ECHO.Hello").
struct Shell::BuiltIn {
    const char* name;
    const char* alias;  // a second name, or nullptr
    Handler run;
    const char* help;
};

const Shell::BuiltIn* Shell::built_in(const std::string& name) {
    static const BuiltIn TABLE[] = {
        {"DIR", nullptr, cmd::dir, "lists a directory (/W five names a row, /P a screenful at a time)"},
        {"VOL", nullptr, cmd::vol, "shows a drive's volume label"},
        {"TYPE", nullptr, cmd::type, "shows a text file"},
        {"MD", "MKDIR", cmd::md, "makes a directory"},
        {"RD", "RMDIR", cmd::rd, "removes an empty directory"},
        {"CD", "CHDIR", cmd::cd, "shows or changes the current directory"},
        {"REN", "RENAME", cmd::ren, "renames files"},
        {"COPY", nullptr, cmd::copy, "copies files"},
        {"DEL", "ERASE", cmd::del, "deletes files"},
        {"REM", nullptr, cmd_nothing, "a remark; does nothing"},
        {"PROMPT", nullptr, cmd_prompt, "sets the prompt"},
        {"SET", nullptr, cmd_set, "shows or sets environment variables"},
        {"PATH", nullptr, cmd_path, "shows or sets the program search path"},
        {"ECHO", nullptr, cmd_echo, "shows a message, or turns echo on or off"},
        {"ECHO.", nullptr, cmd_echo_dot, "shows the text after the dot (an empty line for none)"},
        {"IF", nullptr, cmd_if, "runs a command on a condition"},
        {"FOR", nullptr, cmd_for, "runs a command for each of a set"},
        {"CALL", nullptr, cmd_call, "runs a batch file and comes back"},
        {"PAUSE", nullptr, cmd_pause, "waits for a key"},
        {"GOTO", nullptr, cmd_goto, "goes on at a label of the batch file"},
        {"SHIFT", nullptr, cmd_shift, "moves the batch parameters down by one"},
        // Only the prompt leaves on EXIT (interactive() reads it there).
        {"EXIT", nullptr, cmd_nothing, "leaves a secondary command interpreter"},
        {"CLS", nullptr, cmd_cls, "clears the screen"},
        {"VER", nullptr, cmd_ver, "shows the DOS version"},
        {"DATE", nullptr, cmd::date, "shows or sets the date"},
        {"TIME", nullptr, cmd::time, "shows or sets the time"},
    };
    for (const BuiltIn& b : TABLE) {
        size_t n = std::strlen(b.name);
        bool prefix = n > 0 && b.name[n - 1] == '.';
        if (prefix ? name.compare(0, n, b.name) == 0 : name == b.name) return &b;
        if (b.alias && name == b.alias) return &b;
    }
    return nullptr;
}

const Shell::BuiltIn* Shell::built_in(CommandLine& cl) {
    if (const BuiltIn* b = built_in(cl.name)) return b;
    size_t cut = cl.name.find_first_of(".\\");
    if (cut == 0 || cut == std::string::npos) return nullptr;
    const BuiltIn* b = built_in(cl.name.substr(0, cut));
    if (!b) return nullptr;
    cl.tail = cl.typed.substr(cut) + cl.tail;
    cl.typed.resize(cut);
    cl.name.resize(cut);
    return b;
}

int Shell::cmd_nothing(Shell&, const CommandLine&, const Arguments&) { return 0; }

int Shell::cmd_cls(Shell& sh, const CommandLine&, const Arguments&) {
    Regs r;
    r.ax = 0x0600;
    r.bx = 0x0700;
    r.cx = 0;
    r.dx = 0x184F;
    sh.m_.interrupt(0x10, r);
    Regs p;
    p.ax = 0x0200;
    p.bx = 0;
    p.dx = 0;
    sh.m_.interrupt(0x10, p);
    return 0;
}

int Shell::cmd_ver(Shell& sh, const CommandLine&, const Arguments&) {
    sh.print("\r\nQEV simulated DOS version 3.30\r\n\r\n");
    return 0;
}

int Shell::dispatch(const CommandLine& cl) {
    Drives& drives = dos_.drives();
    const std::string& name = cl.name;

    // A drive change: "A:".
    if (name.size() == 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
        int d = name[0] - 'A';
        if (!drives.valid(d)) {
            print(cmd::INVALID_DRIVE);
            return 1;
        }
        drives.set_current(d);
        return 0;
    }

    CommandLine line = cl;
    if (const BuiltIn* b = built_in(line)) return b->run(*this, line, split_arguments(line.tail));
    return run_external(cl);
}

int Shell::run_external(const CommandLine& cl) {
    const std::string& name = cl.name;
    std::string base = command_base_name(name);
    Arguments args = split_arguments(cl.tail);
    Found f;
    if (find_program(name, f)) {
        if (f.ext == "BAT") return start_batch(f, cl, false);
        base = command_base_name(f.path);
        if (stand_in(base) || m_.programs().count(base)) return run_program(base, args, cl);
        print("Cannot execute " + f.shown + " (not one of this machine's programs)\r\n");
        return 1;
    }
    // Without DOS started from a disk, the machine's programs answer to
    // their names wherever the files are.
    if (runs_by_name(base)) return run_program(base, args, cl);
    print("Bad command or file name\r\n");
    return 1;
}

int Shell::run_program(const std::string& base, const Arguments& args, const CommandLine& cl) {
    if (program_depth_ > 8) {
        print("Commands nested too deeply\r\n");
        return 1;
    }
    ++program_depth_;
    // The count goes down again on every way out, an exception from the handler included.
    struct Depth {
        int& d;
        ~Depth() { --d; }
    } guard{program_depth_};
    const StandIn* s = stand_in(base);
    const int code = s ? s->run(*this, cl, args) : run_machine_program(base);
    // Batch files see only the low byte, so 256 becomes 0 and -1 becomes 255; the caller still
    // gets the full code.
    errorlevel_ = code & 0xFF;
    return code;
}

// `base` must be registered in programs(), because the lookup is not checked. Both callers of
// run_program test the name first.
int Shell::run_machine_program(const std::string& base) {
    auto it = m_.programs().find(base);
    // What DOS keeps per program (open files, transfer area) ends with it.
    struct ProgramScope {
        DosSystem& dos;
        explicit ProgramScope(DosSystem& d) : dos(d) { dos.begin_program(); }
        ~ProgramScope() { dos.end_program(); }
    } scope(dos_);
    try {
        return it->second();
    } catch (const ProgramExit& e) {
        // A program may end from deep inside by throwing ProgramExit; its code counts like a
        // normal return, and the scope above still closes.
        return e.code;
    }
}

int Shell::cmd_command(Shell& sh, const CommandLine& cl, const Arguments&) {
    size_t p = upper(cl.tail).find("/C");
    if (p != std::string::npos) return sh.run_child(cl.tail.substr(p + 2));
    Secondary second(sh);
    return sh.interactive();
}

std::string Shell::prompt_text() {
    Drives& drives = dos_.drives();
    int d = drives.current();
    std::string prompt = env("PROMPT");
    if (prompt.empty()) prompt = default_prompt_;
    std::string out;
    for (size_t i = 0; i < prompt.size(); ++i) {
        // A "$" at the very end has no letter after it and is shown as it is.
        if (prompt[i] != '$' || i + 1 == prompt.size()) {
            out += prompt[i];
            continue;
        }
        char c = char(std::toupper(static_cast<unsigned char>(prompt[++i])));
        switch (c) {
        case 'P': out += std::string(1, char('A' + d)) + ":\\" + drives.cwd(d); break;
        case 'N': out += char('A' + d); break;
        case 'G': out += '>'; break;
        case 'L': out += '<'; break;
        case 'B': out += '|'; break;
        case 'Q': out += '='; break;
        case '$': out += '$'; break;
        case '_': out += "\r\n"; break;
        case 'E': out += '\x1b'; break;
        case 'H': out += "\b \b"; break;
        case 'V': out += "QEV simulated DOS version 3.30"; break;
        case 'D': {
            fat::Stamp s = drives.now();
            char buf[16];
            // The date packs the day in the low 5 bits, the month in the next 4 and the years
            // since 1980 above them.
            std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", (s.date >> 5) & 15, s.date & 31,
                          1980 + (s.date >> 9));
            out += buf;
            break;
        }
        case 'T': {
            fat::Stamp s = drives.now();
            char buf[16];
            // Seconds are stored in steps of two, so a field of 5 shows as 10.
            std::snprintf(buf, sizeof buf, "%2d:%02d:%02d", s.time >> 11, (s.time >> 5) & 63,
                          (s.time & 31) * 2);
            out += buf;
            break;
        }
        // An unknown letter shows nothing; both it and the "$" disappear.
        default: break;
        }
    }
    return out;
}

void Shell::show_prompt() { print("\r\n" + prompt_text()); }

// The prompt of a secondary interpreter. It ends with 0 on EXIT or when its input runs out.
int Shell::interactive() {
    MachineBinding bind(m_);
    print("\r\nQEV simulated DOS version 3.30\r\n");
    for (;;) {
        show_prompt();
        std::string line;
        if (!read_line(line, 127)) return 0;
        CommandLine cl = parse_command_line(line);
        // Must be tested before run(), where the built-in EXIT does nothing.
        if (cl.name == "EXIT") return 0;
        run(line);
    }
}

void Shell::reset(bool booted, const std::string& comspec) {
    booted_ = booted;
    default_prompt_ = booted ? "$n$g" : "$p$g";
    batch_.clear();
    env_.clear();
    env_size_ = 160;
    echo_ = true;
    in_for_ = false;
    errorlevel_ = 0;
    program_depth_ = 0;
    lines_since_key_ = 0;
    pending_scan_ = -1;
    last_search_ = {};
    if (!comspec.empty()) set_env("COMSPEC", comspec);
}

void Shell::primary(const std::string& autoexec) {
    MachineBinding bind(m_);
    if (!autoexec.empty() && can_run(autoexec)) {
        run(autoexec);
    } else {
        // Without AUTOEXEC.BAT, DOS asks for the date and time first.
        run("DATE");
        run("TIME");
        print("\r\nQEV simulated DOS version 3.30\r\n");
    }
    for (;;) {
        show_prompt();
        std::string line;
        if (!read_line(line, 127)) {
            // A redirected input at its end: the keyboard again.
            dos_.redirect_stdin(-1);
            continue;
        }
        run(line);
    }
}

// An empty result means the variable is not set, since set_env stores no empty values.
std::string Shell::env(const std::string& name) const {
    std::string key = upper(name);
    for (const auto& [k, v] : env_)
        if (k == key) return v;
    return {};
}

bool Shell::set_env(const std::string& name, const std::string& value) {
    std::string key = upper(name);
    // Counts bytes as DOS lays them out: "NAME=value" and a zero for each variable, plus one zero
    // at the end. "COMSPEC=C:\COMMAND.COM" takes 7 + 14 + 2 = 23, so 24 with the final zero.
    size_t used = 1;
    // The old value of the same name is left out, because the new one takes its place.
    for (const auto& [k, v] : env_)
        if (k != key) used += k.size() + v.size() + 2;
    // When it does not fit, the old value stays. Filling the space exactly is allowed.
    if (!value.empty() && used + key.size() + value.size() + 2 > env_size_) return false;
    auto it = std::find_if(env_.begin(), env_.end(), [&](const auto& kv) { return kv.first == key; });
    // An empty value removes the variable, and this succeeds even if it was not there.
    if (value.empty()) {
        if (it != env_.end()) env_.erase(it);
        return true;
    }
    // DOS moves a changed variable to the end of the environment.
    if (it != env_.end()) env_.erase(it);
    env_.emplace_back(key, value);
    return true;
}

}  // namespace pc
