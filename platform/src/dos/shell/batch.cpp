// The batch language of DOS 3.30: batch files line by line (echo, labels,
// %0-%9 and %NAME%), ECHO, PAUSE, GOTO, IF, FOR, SHIFT, CALL, and SET, PATH
// and PROMPT on the environment.  Between lines the keyboard is looked at
// (Ctrl-C ends the batch job after "Terminate batch job (Y/N)?") and the
// machine's time moves on.
#include <algorithm>
#include <cctype>

#include "dos/shell/text.h"
#include "pc/clock.h"
#include "pc/disks.h"
#include "pc/dos.h"
#include "pc/drives.h"
#include "pc/fat.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/regs.h"
#include "pc/shell.h"

namespace pc {

namespace {

// What separates the parameters of a batch file and the words of FOR's set.
bool is_delim(char c) { return is_blank(c) || c == ',' || c == ';' || c == '='; }

std::vector<std::string> split_delims(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_delim(s[i])) ++i;
        size_t start = i;
        while (i < s.size() && !is_delim(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// The next blank-separated word of `s` from `at` (moved past it).
std::string next_word(const std::string& s, size_t& at) {
    while (at < s.size() && is_blank(s[at])) ++at;
    size_t start = at;
    while (at < s.size() && !is_blank(s[at])) ++at;
    return s.substr(start, at - start);
}

bool wild(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// FOR %v IN (set) DO command, as read from the tail of a FOR line.
struct ForLoop {
    char var = 0;         // the letter after %
    std::string set;      // between the parentheses
    std::string command;  // after DO, trimmed
};

// False when the tail is not of that form (a syntax error).
bool parse_for(const std::string& tail, ForLoop& out) {
    size_t at = 0;
    std::string var = next_word(tail, at);
    if (var.size() != 2 || var[0] != '%') return false;
    if (upper(next_word(tail, at)) != "IN") return false;
    while (at < tail.size() && is_blank(tail[at])) ++at;
    if (at >= tail.size() || tail[at] != '(') return false;
    size_t close = tail.find(')', at);
    if (close == std::string::npos) return false;
    out.var = var[1];
    out.set = tail.substr(at + 1, close - at - 1);
    at = close + 1;
    if (upper(next_word(tail, at)) != "DO") return false;
    out.command = trim(tail.substr(std::min(at, tail.size())));
    return !out.command.empty();
}

// The command with every %v replaced by `value`.
std::string for_round(const ForLoop& loop, const std::string& value) {
    const std::string& command = loop.command;
    std::string line;
    for (size_t i = 0; i < command.size(); ++i) {
        if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == loop.var) {
            line += value;
            ++i;
        } else {
            line += command[i];
        }
    }
    return line;
}

// The name of a label line (":NAME rest"): up to the first blank, upper
// case, 8 characters significant.
std::string label_key(const std::string& s) {
    std::string l;
    for (char c : s) {
        if (is_blank(c) || c == '\r' || c == '\n') break;
        l.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    }
    return l.substr(0, 8);
}

}  // namespace

bool Shell::read_dos_file(int drive, const std::string& path, std::string& text, std::string* why) {
    fat::FatError err = fat::FatError::None;
    auto vol = dos_.drives().mount(drive, err);
    std::vector<uint8_t> data;
    if (vol) err = vol->read_file(path, data);
    if (err != fat::FatError::None) {
        if (why) *why = err == fat::FatError::Corrupt && vol ? vol->detail() : fat::message(err);
        return false;
    }
    text.assign(data.begin(), data.end());
    return true;
}

bool Shell::load_batch(BatchFile& b, std::string& text) {
    for (;;) {
        if (read_dos_file(b.drive, b.path, text)) {
            size_t eof = text.find('\x1a');
            if (eof != std::string::npos) text.resize(eof);
            if (b.drive < 2) b.changes = m_.disks().diskette_changes(b.drive);
            return true;
        }
        if (b.drive >= 2 || m_.disks().diskette_changes(b.drive) == b.changes) {
            print("Batch file missing\r\n");
            return false;
        }
        // The diskette was changed: the one with the batch file, please.
        print("\r\nInsert disk with batch file\r\nand press any key when ready ");
        Regs k;
        k.ax = 0x0000;
        m_.interrupt(0x16, k);
        if (k.al() != 0x03) {
            print("\r\n");
            continue;
        }
        print("^C\r\n");
        if (ask_terminate()) {
            end_batch_job();
            return false;
        }
    }
}

int Shell::start_batch(const Found& f, const CommandLine& cl, bool call) {
    BatchFile b;
    b.shown = f.shown;
    b.drive = f.drive;
    b.path = f.path;
    if (b.drive < 2) b.changes = m_.disks().diskette_changes(b.drive);
    std::string text;
    if (!read_dos_file(f.drive, f.path, text)) {
        print("Batch file missing\r\n");
        return 1;
    }
    b.params.push_back(cl.typed);
    for (auto& w : split_delims(cl.tail)) b.params.push_back(w);

    if (!in_batch()) {
        keys_seen_ = m_.keyboard().taken();
        lines_since_key_ = 0;
        uint64_t job = job_ends_;
        batch_.push_back(std::move(b));
        batch_loop(0);
        // The prompt comes back with echo on, as after every batch job.
        echo_ = true;
        return job_ends_ == job ? 0 : 1;  // 1: stopped (Ctrl-C, a limit)
    }
    if (!call) {
        // A batch file named in a batch file takes its place.
        batch_.back() = std::move(b);
        return 0;
    }
    if (batch_.size() >= MAX_CALLS) {
        printf("Batch files nested too deeply (more than %zu CALLs); batch job ended\r\n", MAX_CALLS);
        end_batch_job();
        return 1;
    }
    // The caller's echo state comes back with the return.
    size_t base = batch_.size();
    const bool echo = echo_;
    batch_.push_back(std::move(b));
    batch_loop(base);
    echo_ = echo;
    return 0;
}

void Shell::end_batch_job() {
    batch_.clear();
    ++job_ends_;
}

void Shell::batch_loop(size_t base) {
    std::string text;
    while (batch_.size() > base) {
        const uint64_t job = job_ends_;
        if (batch_.back().at == ENDED || !load_batch(batch_.back(), text)) {
            if (job_ends_ != job) return;  // ended at the question for the diskette
            batch_.pop_back();
            continue;
        }
        if (batch_.back().at >= text.size()) {
            batch_.pop_back();
            continue;
        }
        if (!between_lines()) return;
        BatchFile& b = batch_.back();
        size_t end = text.find_first_of("\r\n", b.at);
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(b.at, std::min<size_t>(end - b.at, 127));
        b.at = end;
        if (b.at < text.size() && text[b.at] == '\r') ++b.at;
        if (b.at < text.size() && text[b.at] == '\n') ++b.at;

        size_t first = raw.find_first_not_of(" \t");
        if (first == std::string::npos || raw[first] == ':') continue;  // blank line, label
        std::string line = trim(substitute(raw));
        if (line.empty()) continue;
        if (echo_ && line[0] != '@') print("\r\n" + prompt_text() + line + "\r\n");
        run(line);
    }
}

std::string Shell::substitute(const std::string& raw) const {
    const BatchFile& b = batch_.back();
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out += raw[i];
            continue;
        }
        if (i + 1 == raw.size()) break;  // a lone % at the end is dropped
        char n = raw[i + 1];
        if (std::isdigit(static_cast<unsigned char>(n))) {
            size_t k = b.shift + size_t(n - '0');
            if (k < b.params.size()) out += b.params[k];
            ++i;
        } else if (n == '%') {
            out += '%';
            ++i;
        } else {
            size_t close = raw.find('%', i + 1);
            if (close == std::string::npos) continue;  // no closing %: dropped
            out += env(raw.substr(i + 1, close - i - 1));
            i = close;
        }
    }
    return out;
}

bool Shell::between_lines() {
    // Reading and decoding a line is the interpreter's work, not an idle
    // wait: the headless front end hands over only type-ahead here.
    m_.note_activity();
    bool headless = m_.clock_mode() == ClockMode::Headless;
    if (headless) m_.clock().advance(LINE_US);
    uint64_t taken = m_.keyboard().taken();
    if (taken != keys_seen_) {
        keys_seen_ = taken;
        lines_since_key_ = 0;
    }
    if (take_ctrl_c()) {
        print("^C\r\n");
        if (ask_terminate()) {
            end_batch_job();
            return false;
        }
    }
    if (headless && ++lines_since_key_ > BOUND_LINES) {
        printf("\r\nBatch job stopped: %llu minutes of machine time (%llu lines) without a key\r\n",
               static_cast<unsigned long long>(BOUND_LINES * LINE_US / 60'000'000),
               static_cast<unsigned long long>(BOUND_LINES));
        end_batch_job();
        return false;
    }
    return true;
}

bool Shell::take_ctrl_c() {
    Regs r;
    r.ax = 0x0100;
    m_.interrupt(0x16, r);
    if (r.flags & FLAG_ZF) return false;
    if (r.al() != 0x03) return false;
    Regs t;
    t.ax = 0x0000;
    m_.interrupt(0x16, t);
    return true;
}

bool Shell::ask_terminate() {
    for (;;) {
        print("Terminate batch job (Y/N)? ");
        for (;;) {
            Regs r;
            r.ax = 0x0000;
            m_.interrupt(0x16, r);
            char c = char(std::toupper(r.al()));
            if (c == 'Y' || c == 'N') {
                print(std::string(1, c) + "\r\n");
                return c == 'Y';
            }
            if (r.al() == 0x03) {
                print("^C\r\n");
                break;  // asked again
            }
        }
    }
}

int Shell::cmd_echo(Shell& sh, const CommandLine& cl, const Arguments&) {
    std::string t = cl.tail;
    if (!t.empty() && is_blank(t[0])) t.erase(0, 1);
    std::string word = upper(trim(t));
    if (word.empty())
        sh.print(sh.echo_ ? "ECHO is on\r\n" : "ECHO is off\r\n");
    else if (word == "ON")
        sh.echo_ = true;
    else if (word == "OFF")
        sh.echo_ = false;
    else
        sh.print(t + "\r\n");
    return 0;
}

int Shell::cmd_echo_dot(Shell& sh, const CommandLine& cl, const Arguments&) {
    sh.print(cl.typed.substr(5) + cl.tail + "\r\n");
    return 0;
}

int Shell::cmd_pause(Shell& sh, const CommandLine&, const Arguments&) {
    sh.print("Strike a key when ready . . . ");
    int c = sh.read_char();
    if (c == 0) sh.read_char();
    if (c != 0x03) {
        sh.print("\r\n");
        return 0;
    }
    sh.print("^C\r\n");
    if (sh.in_batch() && sh.ask_terminate()) sh.end_batch_job();
    return 0;
}

// Outside a batch file GOTO and SHIFT do nothing, as in DOS.
int Shell::cmd_goto(Shell& sh, const CommandLine& cl, const Arguments&) {
    if (!sh.in_batch()) return 0;
    size_t at = 0;
    std::string want = next_word(cl.tail, at);
    if (!want.empty() && want[0] == ':') want.erase(0, 1);
    want = label_key(want);
    BatchFile& b = sh.batch_.back();
    // The label is looked for from the file's start, as it is now.
    std::string text;
    const uint64_t job = sh.job_ends_;
    if (!sh.load_batch(b, text)) {
        if (sh.job_ends_ == job) b.at = ENDED;
        return 1;
    }
    size_t pos = 0;
    while (!want.empty() && pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        size_t first = text.find_first_not_of(" \t", pos);
        if (first < end && text[first] == ':' && label_key(text.substr(first + 1, end - first - 1)) == want) {
            b.at = end;
            if (b.at < text.size() && text[b.at] == '\r') ++b.at;
            if (b.at < text.size() && text[b.at] == '\n') ++b.at;
            return 0;
        }
        pos = end + 1;
    }
    sh.print("Label not found\r\n");
    b.at = ENDED;  // the batch file ends
    return 1;
}

int Shell::cmd_shift(Shell& sh, const CommandLine&, const Arguments&) {
    if (!sh.in_batch()) return 0;
    BatchFile& b = sh.batch_.back();
    if (b.shift < b.params.size()) ++b.shift;
    return 0;
}

int Shell::cmd_if(Shell& sh, const CommandLine& cl, const Arguments&) {
    const std::string& tail = cl.tail;
    size_t at = 0;
    auto syntax = [&sh] {
        sh.print("Syntax error\r\n");
        return 1;
    };
    bool negate = false;
    size_t mark = at;
    std::string word = next_word(tail, at);
    if (upper(word) == "NOT") {
        negate = true;
        mark = at;
        word = next_word(tail, at);
    }
    bool cond = false;
    std::string key = upper(word);
    if (key == "ERRORLEVEL") {
        std::string n = next_word(tail, at);
        if (n.empty() || n.size() > 5 || !std::all_of(n.begin(), n.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return syntax();
        cond = sh.errorlevel_ >= std::stoi(n);
    } else if (key == "EXIST") {
        std::string f = next_word(tail, at);
        if (f.empty()) return syntax();
        cond = sh.file_exists(f);
    } else {
        // string1==string2, blanks allowed around the "==".
        size_t eq = tail.find("==", mark);
        if (eq == std::string::npos) return syntax();
        std::string left = trim(tail.substr(mark, eq - mark));
        at = eq + 2;
        std::string right = next_word(tail, at);
        if (left.empty() || right.empty() || left.find_first_of(" \t") != std::string::npos) return syntax();
        cond = left == right;
    }
    std::string command = trim(tail.substr(std::min(at, tail.size())));
    if (command.empty()) return syntax();
    if (cond != negate) return sh.run(command);
    return 0;
}

int Shell::cmd_for(Shell& sh, const CommandLine& cl, const Arguments&) {
    if (sh.in_for_) {
        sh.print("FOR cannot be nested\r\n");
        return 1;
    }
    ForLoop loop;
    if (!parse_for(cl.tail, loop)) {
        sh.print("Syntax error\r\n");
        return 1;
    }
    // The set's words, a wildcard one replaced by the files it matches.
    std::vector<std::string> values;
    for (const std::string& w : split_delims(loop.set)) {
        if (!wild(w)) {
            values.push_back(w);
            continue;
        }
        for (auto& f : sh.matching_files(w)) values.push_back(f);
    }
    sh.in_for_ = true;
    struct Done {
        bool& f;
        ~Done() { f = false; }
    } done{sh.in_for_};
    uint64_t job = sh.job_ends_;
    bool was_batch = sh.in_batch();
    int status = 0;
    for (size_t k = 0; k < values.size(); ++k) {
        // Each round is a line of its own: time, the keyboard, the bound.
        if (was_batch && k > 0 && !sh.between_lines()) break;
        const std::string line = for_round(loop, values[k]);
        if (was_batch && sh.echo_) sh.print("\r\n" + sh.prompt_text() + line + "\r\n");
        status = sh.run(line);
        if (sh.job_ends_ != job) break;
    }
    return status;
}

int Shell::cmd_call(Shell& sh, const CommandLine& cl, const Arguments&) {
    CommandLine called = parse_command_line(cl.tail);
    if (called.empty()) return 0;
    Found f;
    if (sh.find_program(called.name, f) && f.ext == "BAT") return sh.start_batch(f, called, true);
    return sh.run(cl.tail);
}

int Shell::cmd_set(Shell& sh, const CommandLine& cl, const Arguments&) {
    std::string t = cl.tail;
    while (!t.empty() && is_blank(t[0])) t.erase(0, 1);
    if (t.empty()) {
        for (const auto& [k, v] : sh.env_) sh.print(k + "=" + v + "\r\n");
        return 0;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos || eq == 0) {
        sh.print("Syntax error\r\n");
        return 1;
    }
    if (!sh.set_env(t.substr(0, eq), t.substr(eq + 1))) {
        sh.print("Out of environment space\r\n");
        return 1;
    }
    return 0;
}

int Shell::cmd_path(Shell& sh, const CommandLine& cl, const Arguments&) {
    // "PATH=C:\DOS", "path = c:\dos": blanks and '=' before the value go.
    size_t b = cl.tail.find_first_not_of(" \t=");
    std::string t = b == std::string::npos ? "" : trim(cl.tail.substr(b));
    if (t.empty()) {
        std::string p = sh.env("PATH");
        sh.print(p.empty() ? "No Path\r\n" : "PATH=" + p + "\r\n");
        return 0;
    }
    if (t[0] == ';') {
        sh.set_env("PATH", "");
        return 0;
    }
    if (!sh.set_env("PATH", upper(t))) {
        sh.print("Out of environment space\r\n");
        return 1;
    }
    return 0;
}

int Shell::cmd_prompt(Shell& sh, const CommandLine& cl, const Arguments&) {
    size_t b = cl.tail.find_first_not_of(" \t=");
    std::string t = b == std::string::npos ? "" : cl.tail.substr(b);
    if (!sh.set_env("PROMPT", t)) {
        sh.print("Out of environment space\r\n");
        return 1;
    }
    return 0;
}

std::vector<std::string> Shell::matching_files(const std::string& pattern) {
    std::vector<std::string> out;
    int drive = 0;
    std::string vol_path;
    Drives& drives = dos_.drives();
    if (!drives.resolve(pattern, drive, vol_path) || !drives.valid(drive)) return out;
    size_t cut = vol_path.rfind('\\');
    std::string dir = cut == std::string::npos ? "" : vol_path.substr(0, cut);
    std::string leaf = cut == std::string::npos ? vol_path : vol_path.substr(cut + 1);
    size_t shown_cut = pattern.find_last_of("\\:");
    // The drive and directory as typed, the names as the directory holds them.
    std::string prefix = shown_cut == std::string::npos ? "" : pattern.substr(0, shown_cut + 1);
    fat::FatError err = fat::FatError::None;
    auto vol = drives.mount(drive, err);
    if (!vol) return out;
    std::vector<fat::DirEntry> entries;
    if (vol->list(dir, leaf, entries) != fat::FatError::None) return out;
    for (const auto& e : entries)
        if (!e.is_dir() && !e.is_label() && !(e.attr & (fat::ATTR_HIDDEN | fat::ATTR_SYSTEM)))
            out.push_back(prefix + e.name);
    return out;
}

bool Shell::file_exists(const std::string& path) {
    if (wild(path)) return !matching_files(path).empty();
    int drive = 0;
    std::string vol_path;
    Drives& drives = dos_.drives();
    // A device is there wherever the directory before its name is: "IF
    // EXIST NUL", and "IF EXIST C:\DOS\NUL" as the test for a directory.
    if (const DeviceName dev = dos_device(path); dev.kind != DosDevice::None) {
        if (!drives.resolve(dev.dir.empty() ? std::string(".") : dev.dir, drive, vol_path) || !drives.valid(drive))
            return false;
        fat::FatError err = fat::FatError::None;
        auto vol = drives.mount(drive, err);
        return vol && (vol_path.empty() || vol->is_directory(vol_path));
    }
    if (!drives.resolve(path, drive, vol_path) || !drives.valid(drive) || vol_path.empty()) return false;
    fat::FatError err = fat::FatError::None;
    auto vol = drives.mount(drive, err);
    fat::DirEntry d;
    return vol && vol->stat(vol_path, d) == fat::FatError::None && !d.is_dir() && !d.is_label();
}

}  // namespace pc
