// Bad input in a machine directory and on the command line, as an operator
// meets it: each is refused with a message naming the file (the line and
// the key where there is one), and nothing of the machine, nor anything
// outside it, is changed.  A machine directory is untrusted (machines are
// passed around as archives): links leading out of it are refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "launcher.h"
#include "pc/api.h"
#include "pc/disks.h"
#include "pc/events.h"
#include "pc/fat.h"
#include "pc/headless.h"
#include "pc/machine.h"
#include "pc/new_machine.h"
#include "pc/rtc.h"

namespace fs = std::filesystem;
using harness::read_text;
using harness::write_text;

namespace {

// Every entry under `dir` (links not followed): its kind and contents, or
// where a link points.  The lock file is the lock's, not the machine's.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // Kept sorted by relative name, so two snapshots compare equal with == whatever order the
    // directory listing came in, and changed() can look names up in it.
    std::map<std::string, std::string> out;
    std::error_code ec;
    // The error_code forms keep a failing listing from throwing; the walk just ends at the first
    // error with what it has so far. A link to a folder is recorded but not descended into, which
    // is the iterator's default.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(dir).string();
        if (rel == ".lock") continue;
        // The link test must come first: is_directory follows links, so a link to a folder would
        // be noted as "dir", and a link to a file would be read through instead of being recorded
        // by its target.
        if (it->is_symlink(ec)) out[rel] = "link " + fs::read_symlink(it->path(), ec).string();
        else if (it->is_directory(ec)) out[rel] = "dir";
        else out[rel] = read_text(it->path());
    }
    return out;
}

// The names under `dir` with their kind, contents not read (a FIFO among
// them would wait).
std::string snapshot_names(const fs::path& dir) {
    std::string out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // symlink_status looks at the entry itself, so nothing is opened and a link is not taken
        // for what it points to. The type goes into the text as its enumerator's number.
        const auto st = it->symlink_status(ec);
        if (it->path().filename() == ".lock") continue;
        // The size is taken for regular files alone. A file that grew or shrank therefore shows
        // up, while one rewritten at the same length does not; use snapshot() where contents
        // matter.
        out += it->path().lexically_relative(dir).string() + " " + std::to_string(int(st.type())) + " " +
               (fs::is_regular_file(st) ? std::to_string(fs::file_size(it->path(), ec)) : "") + "\n";
    }
    return out;
}

// The names whose entries differ between two snapshots ("" when none).
std::string changed(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    // Two passes: the names of `a` give what is gone or changed, then the names of `b` missing
    // from `a` give what is new. The result is text so that a failed comparison with "" prints the
    // names concerned.
    std::string out;
    for (const auto& [name, v] : a) {
        auto it = b.find(name);
        if (it == b.end()) out += name + " gone; ";
        else if (it->second != v) out += name + " changed; ";
    }
    for (const auto& [name, v] : b)
        if (!a.count(name)) out += name + " new; ";
    return out;
}

// The stream is a temporary destroyed at the end of the statement, so the text has been written
// and the file closed before the function returns.
void append(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

// The machine: a type 2 fixed disk, formatted, and the set-up kit; plus a
// folder beside it standing for the rest of the host.
struct Fixture {
    // Must stay declared before `dir` and `outside`, whose initialisers use its path; members are
    // initialised in the order of declaration.
    harness::TempDir tmp;
    fs::path dir = tmp.path() / "m", outside = tmp.path() / "host";
    Fixture() {
        pc::NewOptions o;
        o.hd0 = 2;
        pc::create_machine(dir, o);
        fs::create_directory(outside);
        // A fixed content that later tests compare against: a write that followed a link to this
        // file would alter or shorten it.
        write_text(outside / "precious.bin", std::string(4096, 'P'));
        // A well-formed copy of a shelf image, so that when a test sees it refused, the reason is
        // where it lies and not what it holds.
        fs::copy_file(dir / "shelf/blank-1200k-1.img", outside / "diskette.img");
    }
};

// A spoiling: `lines` put at the head of machine.toml's [disk.hd0].
std::function<void(const Fixture&)> in_hd0_table(const std::string& lines) {
    return [lines](const Fixture& f) {
        std::string t = read_text(f.dir / "machine.toml");
        // The 11 is the length of "[disk.hd0]" (10) plus its newline, so the lines land directly
        // under the header. The header has to be in the generated file in exactly this spelling.
        t.insert(t.find("[disk.hd0]\n") + 11, lines);
        write_text(f.dir / "machine.toml", t);
    };
}

// A spoiling: the machine's file `name` moved outside, a symbolic link to
// it left in its place.
std::function<void(const Fixture&)> linked_outside(const std::string& name) {
    return [name](const Fixture& f) {
        // The real file is kept, with its contents, at the link's target, so a refusal can only
        // come from where the link leads. Rename first: the link needs the name free.
        fs::rename(f.dir / name, f.outside / name);
        fs::create_symlink(f.outside / name, f.dir / name);
    };
}

// Runs `args` of the qevpc command line; standard error comes back in `err`.
int run_qevpc(std::vector<std::string> args, std::string& err) {
    // The program name takes the place of argv[0]. It goes in before the pointers are collected
    // below, since inserting moves the strings and would leave earlier pointers dangling.
    args.insert(args.begin(), "qevpc");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // The command runs inside the test process, so both streams are captured around the call. Each
    // capture must be ended by its Get call; the standard output is fetched just for that and
    // dropped.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int status = qevpc::qevpc_main(int(argv.size()), argv.data());
    testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return status;
}

}  // namespace

// Each case builds its own Fixture, spoils one thing, runs a plain "run" command and expects
// status 2 with a single line of error. A fresh machine per case keeps one spoiling from hiding
// another.
TEST(BadMachineInput, EachIsRefusedByNameAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(const Fixture&)> spoil;
        // A substring, not the whole line, so the temporary directory's path in front of it does
        // not matter.
        std::string message;  // expected in the one-line error
    };
    const Case cases[] = {
        {"machine.toml that is a folder",
         [](const Fixture& f) {
             // The file has to leave first, as a folder cannot be created under a name already
             // taken by a file.
             fs::rename(f.dir / "machine.toml", f.outside / "machine.toml");
             fs::create_directory(f.dir / "machine.toml");
         },
         "/machine.toml: is a directory, not a machine description"},
        {"a misspelt table", [](const Fixture& f) { append(f.dir / "machine.toml", "\n[memroy]\nbase_kb = 512\n"); },
         "/machine.toml:41: table [memroy]: unknown table (the tables are board, bios, video"},
        {"a table of no subsystem", [](const Fixture& f) { append(f.dir / "machine.toml", "\n[gpu]\n"); },
         "/machine.toml:41: table [gpu]: unknown table"},
        {"a key outside every table", [](const Fixture& f) {
             // Put in front of the whole text because a TOML key belongs to the last table header
             // above it; appended at the end, it would fall into that table rather than stand
             // outside them all.
             const std::string t = read_text(f.dir / "machine.toml");
             write_text(f.dir / "machine.toml", "colour = true\n" + t);
         },
         "/machine.toml:1: key 'colour': unknown key"},
        {"a geometry given in part names the key given",
         in_hd0_table("heads = 4\n"),
         "key 'disk.hd0.heads': cylinders, heads and sectors are given together (missing: cylinders, sectors)"},
        {"an ordinary unit of more than 1024 cylinders",
         in_hd0_table("cylinders = 1100\nheads = 4\nsectors = 17\n"),
         "key 'disk.hd0.cylinders': the BIOS addresses at most 1024 cylinders"},
        {"diskettes.toml with an unknown key",
         [](const Fixture& f) { write_text(f.dir / "diskettes.toml", "a = \"\"\nc = \"shelf/setup-1200k.img\"\n"); },
         "/diskettes.toml:2: key 'c': unknown key (a or b)"},
        {"diskettes.toml with a table",
         [](const Fixture& f) { write_text(f.dir / "diskettes.toml", "[a]\nimage = \"x.img\"\n"); },
         "/diskettes.toml:1: key 'a': expected a string"},
        {"hd0.img a link to a file outside", linked_outside("hd0.img"),
         "/hd0.img: a symbolic link leading outside the machine directory"},
        {"hd0.fmt a link to a file outside", linked_outside("hd0.fmt"),
         "/hd0.fmt: a symbolic link leading outside the machine directory"},
        {"hd0.fmt a link to where a file would be created",
         [](const Fixture& f) {
             // The target does not exist, so the link dangles. Opening it for writing would create
             // created.fmt outside, which the comparison of the outside folder would show.
             fs::remove(f.dir / "hd0.fmt");
             fs::create_symlink(f.outside / "created.fmt", f.dir / "hd0.fmt");
         },
         "/hd0.fmt: a symbolic link leading outside the machine directory"},
        {"cmos.bin a link to a file outside", linked_outside("cmos.bin"),
         "/cmos.bin: a symbolic link leading outside the machine directory"},
        {"machine.toml a link to a file outside", linked_outside("machine.toml"),
         "/machine.toml: a symbolic link leading outside the machine directory"},
        {"diskettes.toml a link to a file outside",
         [](const Fixture& f) {
             // create_symlink throws when the name is taken, so this case relies on a new machine
             // having no diskettes.toml yet.
             write_text(f.outside / "diskettes.toml", "a = \"\"\n");
             fs::create_symlink(f.outside / "diskettes.toml", f.dir / "diskettes.toml");
         },
         "/diskettes.toml: a symbolic link leading outside the machine directory"},
        {"machine.toml's diskette a link out of the shelf",
         [](const Fixture& f) {
             fs::create_symlink(f.outside / "diskette.img", f.dir / "shelf/linked.img");
             std::string t = read_text(f.dir / "machine.toml");
             const size_t at = t.find("inserted = \"shelf/setup-1200k.img\"");
             // ASSERT leaves just this lambda, not the test; the case then goes on with an
             // unaltered machine.toml and fails further down as well.
             ASSERT_NE(at, std::string::npos) << t;
             // 34 is the length of the text searched for: 11 for "inserted = ", 21 for the path
             // and 2 for its quotes.
             t.replace(at, 34, "inserted = \"shelf/linked.img\"");
             write_text(f.dir / "machine.toml", t);
         },
         "[diskette.a] inserted: shelf/linked.img leads outside the machine directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.spoil(f);
        // Both snapshots come after the spoiling, so what they are compared with below is the
        // doing of the command alone.
        const auto before = snapshot(f.dir);
        const auto host_before = snapshot(f.outside);
        std::string err;
        const int status = run_qevpc({"run", f.dir.string(), "hwcheck", "--keys", ""}, err);
        EXPECT_EQ(status, 2);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // One newline in all means the message is one line, with no second complaint after it.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(snapshot(f.dir), before);
        EXPECT_EQ(snapshot(f.outside), host_before);
    }
}

// Here the run is not refused: a bad entry in diskettes.toml costs the diskette, not the machine.
// The warning is looked for, and then the directory is loaded again to see that the drive really
// is empty.
TEST(BadMachineInput, ADisketteTheStateNamesButCannotBeUsedLeavesTheDriveEmptyWithAWord) {
    struct Case {
        const char* name;
        std::function<std::string(const Fixture&)> entry;  // diskettes.toml's a = ...
        std::string warning;
    };
    const Case cases[] = {
        {"an image taken off the shelf", [](const Fixture&) { return std::string("shelf/gone.img"); },
         "/diskettes.toml:1: key 'a': shelf/gone.img is gone; drive A: starts empty"},
        {"an image outside the machine and its shelves",
         [](const Fixture& f) { return (f.outside / "diskette.img").string(); },
         "lies outside the machine directory and its shelves; drive A: starts empty"},
        {"a link in the shelf leading out",
         [](const Fixture& f) {
             fs::create_symlink(f.outside / "diskette.img", f.dir / "shelf/linked.img");
             return std::string("shelf/linked.img");
         },
         "/diskettes.toml:1: key 'a': shelf/linked.img lies outside the machine directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        write_text(f.dir / "diskettes.toml", "a = \"" + c.entry(f) + "\"\nb = \"\"\n");
        const auto host_before = snapshot(f.outside);
        std::string err;
        // Drive A: is empty: FORMAT finds no diskette and writes nothing.
        const int status = run_qevpc({"run", f.dir.string(), "FORMAT A:", "--keys", "Enter,Enter,\"N\",Enter"}, err);
        // Rules out a refusal and nothing more; what FORMAT itself returns on an empty drive is
        // left open.
        EXPECT_NE(status, 2) << err;
        EXPECT_NE(err.find(c.warning), std::string::npos) << err;
        {
            // A second load in this process, after the run has ended. The inner block destroys the
            // machine before the outside folder is compared.
            pc::Machine m(f.dir, pc::ClockMode::Headless);
            EXPECT_FALSE(m.disks().inserted(0).has_value());
        }
        EXPECT_EQ(snapshot(f.outside), host_before);
    }
}

// Two links that differ just in where they lead: the one to the outside folder must be missing
// from shelf(), the one to another image of the shelf must be listed. The set-up diskette serves
// as an ordinary entry.
TEST(BadMachineInput, LinksOutOfTheShelfAreNotOnIt) {
    Fixture f;
    fs::create_symlink(f.outside / "diskette.img", f.dir / "shelf/linked.img");
    fs::create_symlink(f.dir / "shelf/blank-1200k-2.img", f.dir / "shelf/inside.img");
    harness::BoundMachine bm(f.dir);
    std::vector<std::string> names;
    for (const fs::path& p : bm.machine().disks().shelf()) names.push_back(p.filename().string());
    EXPECT_EQ(std::count(names.begin(), names.end(), "linked.img"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "inside.img"), 1);  // a link inside is fine
    EXPECT_EQ(std::count(names.begin(), names.end(), "setup-1200k.img"), 1);
}

// Bytes 38-42 of a boot sector: an extended boot record with `serial`.
void stamp_serial(const fs::path& image, uint32_t serial) {
    // Opened for reading as well as writing, which keeps the rest of the image; an output-only
    // stream would truncate it. This mode does not create a missing file, so the image has to
    // exist.
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    // The serial is stored low byte first, each char() keeping the low eight bits of the shifted
    // value: 0x5E400001 becomes 01 00 40 5E after the 0x29.
    const char b[5] = {char(0x29), char(serial), char(serial >> 8), char(serial >> 16), char(serial >> 24)};
    f.seekp(38);
    f.write(b, 5);
}

uint32_t serial_of(const fs::path& image) {
    // Zeroed so that an image shorter than a sector leaves zeros behind what could be read, not
    // leftover memory.
    uint8_t boot[512] = {};
    std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(boot), 512);
    return pc::fat::volume_serial_of(boot);
}

TEST(BadMachineInput, TheSerialsInUseAreThoseOfTheShelfAsItIsListed) {
    // FORMAT's fresh serial keeps clear of the serials shelf_serials reads:
    // exactly the images shelf() lists, whatever else lies on the shelf.
    Fixture f;
    const fs::path shelf = f.dir / "shelf";
    // Each image already on the shelf gets a serial of its own, which the size comparison further
    // down needs. The listing order is unspecified, so which image gets which is read back with
    // serial_of rather than assumed.
    uint32_t next = 0x5E400001;
    for (const auto& e : fs::directory_iterator(shelf)) stamp_serial(e.path(), next++);
    // The serials beginning 0x0BAD mark images that must not be counted: this one behind a link
    // leading out, a .txt file, and one in a folder reached through a link leading out.
    stamp_serial(f.outside / "diskette.img", 0x0BAD0001);
    fs::create_symlink(f.outside / "diskette.img", shelf / "linked.img");  // leads out: not on it
    fs::create_symlink(shelf / "blank-1200k-2.img", shelf / "inside.img");
    // The copy would share its original's serial, so it is stamped afresh; finding 0x0000C0DE in
    // the set then proves that an upper-case extension is listed.
    fs::copy_file(shelf / "blank-1200k-1.img", shelf / "UPPER.IMG");
    stamp_serial(shelf / "UPPER.IMG", 0x0000C0DE);
    fs::copy_file(shelf / "blank-1200k-1.img", shelf / "notes.txt");
    stamp_serial(shelf / "notes.txt", 0x0BAD0002);
    // An entry with the right extension that must not be opened: a read would wait for a writer.
    // The folder and the four-byte file after it are two more entries without a usable boot
    // sector.
    ASSERT_EQ(::mkfifo((shelf / "fifo.img").c_str(), 0644), 0);
    fs::create_directory(shelf / "folder.img");
    write_text(shelf / "short.img", "tiny");
    fs::create_directory(f.dir / "more");
    fs::copy_file(shelf / "blank-1200k-1.img", f.dir / "more/x.img");
    stamp_serial(f.dir / "more/x.img", 0x0000A11E);
    fs::create_symlink(f.outside, f.dir / "outer");  // a folder leading out: not a shelf
    fs::copy_file(shelf / "blank-1200k-1.img", f.outside / "y.img");
    stamp_serial(f.outside / "y.img", 0x0BAD0003);
    // Lies in the machine directory but in none of the shelf folders, so it can be counted just
    // because `images` names it.
    fs::copy_file(shelf / "blank-1200k-1.img", f.dir / "loose.img");
    stamp_serial(f.dir / "loose.img", 0x0000F00D);
    append(f.dir / "machine.toml", "\n[shelf]\ndirs = [\"more\", \"outer\"]\nimages = [\"loose.img\"]\n");

    harness::BoundMachine bm(f.dir);
    pc::DiskSystem& disks = bm.machine().disks();
    // The expected set, built from shelf() by reading the boot sectors here. is_regular_file
    // follows links, so inside.img is read too, and its serial merges with that of the image it
    // points to.
    std::set<uint32_t> listed;
    for (const fs::path& p : disks.shelf())
        if (fs::is_regular_file(p)) listed.insert(serial_of(p));
    const std::set<uint32_t> all = disks.shelf_serials();
    EXPECT_EQ(all, listed);
    for (uint32_t s : {0x0000C0DEu, 0x0000A11Eu, 0x0000F00Du, serial_of(shelf / "blank-1200k-2.img")})
        EXPECT_EQ(all.count(s), 1u) << std::hex << s;
    for (uint32_t s : {0x0BAD0001u, 0x0BAD0002u, 0x0BAD0003u}) EXPECT_EQ(all.count(s), 0u) << std::hex << s;

    // The diskette in the drive being formatted does not count, whether it
    // is named by its own path or through a link on the shelf.
    ASSERT_TRUE(disks.inserted(0));
    const uint32_t in_a = serial_of(*disks.inserted(0));
    EXPECT_EQ(all.count(in_a), 1u);
    EXPECT_EQ(disks.shelf_serials(0).count(in_a), 0u);
    // Exactly one fewer, which holds because no other listed image shares the serial of the
    // diskette in the drive.
    EXPECT_EQ(disks.shelf_serials(0).size(), all.size() - 1);
    // The image is now listed under two names, its own and the link. Its serial must vanish from
    // the set for drive 0, so the comparison has to see both names as the same file.
    disks.insert_diskette(0, shelf / "inside.img");
    const uint32_t in_link = serial_of(shelf / "blank-1200k-2.img");
    EXPECT_EQ(disks.shelf_serials(0).count(in_link), 0u);
    // The argument leaves out the diskette of that drive alone: asking for drive 1 while the image
    // sits in drive 0 gives the full set.
    EXPECT_EQ(disks.shelf_serials(1), all);
}

// One Fixture serves all the cases, as none of them may alter it; its snapshot is taken before the
// loop and compared once at the end.
TEST(BadCommandLine, EachIsRefusedByNameAndChangesNothing) {
    harness::TempDir tmp;
    Fixture f;
    const auto before = snapshot(f.dir);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    fs::create_directory(tmp.path() / "scripts");
    fs::create_directory(tmp.path() / "old");
    // "new" into this folder would find its shelf already there as a link, and images written to
    // it would land in the outside folder.
    fs::create_symlink(f.outside, tmp.path() / "old/shelf");
    const Case cases[] = {
        {"new with a shelf that does not exist", {"new", (tmp.path() / "n1").string(), "--shelf", "/nonexistent"},
         "--shelf /nonexistent: no such folder"},
        {"new with a shelf that is a file",
         {"new", (tmp.path() / "n2").string(), "--shelf", (f.outside / "precious.bin").string()},
         "not a folder"},
        {"run with a script that is a folder",
         {"run", f.dir.string(), "hwcheck", "--script", (tmp.path() / "scripts").string()},
         "scripts: is a directory, not a key script"},
        {"new over a folder holding a link out of it", {"new", (tmp.path() / "old").string()},
         "/old/shelf: a symbolic link leading outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto host_before = snapshot(f.outside);
        std::string err;
        EXPECT_EQ(run_qevpc(c.args, err), 2);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(snapshot(f.outside), host_before);
    }
    // A refused "new" must not leave a directory behind either, so the shelf has to be checked
    // before anything is created.
    EXPECT_FALSE(fs::exists(tmp.path() / "n1"));
    EXPECT_FALSE(fs::exists(tmp.path() / "n2"));
    // The walk does not enter the linked folder, so the link is the one entry counted.
    EXPECT_EQ(snapshot(tmp.path() / "old").size(), 1u);  // only the link
    EXPECT_EQ(snapshot(f.dir), before);
}

TEST(MachineLoad, AMachineNamedThroughALinkOrByDotsLoadsWithItsOwnLinksInside) {
    Fixture f;
    // A link inside the machine to a file inside it is the machine's own.
    fs::rename(f.dir / "hd0.fmt", f.dir / "kept.fmt");
    // A relative target is resolved from the folder the link is in, so it names the file inside
    // the machine whatever path the machine itself is opened by.
    fs::create_symlink("kept.fmt", f.dir / "hd0.fmt");
    fs::create_directory_symlink(f.dir, f.tmp.path() / "alias");
    // Needed for "sub/../m": the system resolves that path step by step and fails if sub does not
    // exist.
    fs::create_directory(f.tmp.path() / "sub");
    for (const fs::path& named : {f.tmp.path() / "alias", f.tmp.path() / "alias/", f.tmp.path() / "sub/../m",
                                  f.tmp.path() / "alias/../alias/.", fs::path(f.dir.string() + "/./")}) {
        // Caught per name so that a failure reports the spelling at fault and the remaining ones
        // are still tried.
        try {
            pc::Machine m(named, pc::ClockMode::Headless);
        } catch (const pc::MachineError& e) {
            ADD_FAILURE() << named << ": " << e.what();
        }
    }
    // One that leads outside is still refused, however the machine is named.
    fs::remove(f.dir / "hd0.fmt");
    // The copy is a valid state file, so the refusal below rests on its place alone.
    fs::copy_file(f.dir / "kept.fmt", f.outside / "state.fmt");
    fs::create_symlink(f.outside / "state.fmt", f.dir / "hd0.fmt");
    for (const fs::path& named : {f.dir, f.tmp.path() / "alias", f.tmp.path() / "sub/../m"}) {
        try {
            pc::Machine m(named, pc::ClockMode::Headless);
            ADD_FAILURE() << named << ": loaded";
        } catch (const pc::MachineError& e) {
            EXPECT_NE(std::string(e.what()).find("leading outside the machine directory"), std::string::npos)
                << named << ": " << e.what();
        }
    }
}

TEST(MachineLoad, TemporaryFilesOfInterruptedSavesAreCleared) {
    Fixture f;
    // Left by a save that was killed: a process id no process has, and a
    // state file that never got its contents.
    write_text(f.dir / "cmos.bin.tmp.999999999", std::string(128, 'x'));
    write_text(f.dir / "diskettes.toml.new", "");
    write_text(f.dir / "hd0.fmt.new", "");
    // Not ours, or still in use: a running process's save, other names.
    const std::string live = "cmos.bin.tmp." + std::to_string(getppid());
    for (const std::string& keep : {live, std::string("cmos.bin.tmp.notapid"), std::string("diskettes.toml.new2")})
        write_text(f.dir / keep, "keep");
    // Named as a stale temporary file but a link to a file outside: clearing it has to remove the
    // link itself.
    fs::create_symlink(f.outside / "precious.bin", f.dir / "cmos.bin.tmp.999999998");
    {
        harness::BoundMachine bm(f.dir);
    }
    EXPECT_FALSE(fs::exists(f.dir / "cmos.bin.tmp.999999999"));
    EXPECT_FALSE(fs::exists(f.dir / "diskettes.toml.new"));
    EXPECT_FALSE(fs::exists(f.dir / "hd0.fmt.new"));
    // symlink_status asks about the link, where a plain exists would follow it and also be false
    // for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.dir / "cmos.bin.tmp.999999998")));
    EXPECT_EQ(read_text(f.outside / "precious.bin"), std::string(4096, 'P'));  // the link went, not its target
    for (const std::string& keep : {live, std::string("cmos.bin.tmp.notapid"), std::string("diskettes.toml.new2")})
        EXPECT_EQ(read_text(f.dir / keep), "keep") << keep;
    // A machine refused at load clears nothing.
    write_text(f.dir / "diskettes.toml.new", "");
    // The unknown table makes the load fail, which shows that clearing waits until the machine has
    // been accepted.
    append(f.dir / "machine.toml", "\n[gpu]\n");
    std::string err;
    EXPECT_EQ(run_qevpc({"run", f.dir.string(), "hwcheck", "--keys", ""}, err), 2);
    EXPECT_TRUE(fs::exists(f.dir / "diskettes.toml.new"));
}

TEST(MachineSaves, ALinkLeftInPlaceOfATemporaryFileIsReplacedNotWrittenThrough) {
    Fixture f;
    // The machine lives in this process, so its CMOS save uses this process id in the temporary
    // name; the link must carry the same name to be in the way.
    const std::string mine = "cmos.bin.tmp." + std::to_string(getpid());
    fs::remove(f.dir / "hd0.fmt");  // the first track format writes it afresh
    harness::BoundMachine bm(f.dir);
    // Planted after the load: the next CMOS save and diskette change must
    // not follow them.
    fs::create_symlink(f.outside / "precious.bin", f.dir / mine);
    fs::create_symlink(f.outside / "precious.bin", f.dir / "diskettes.toml.new");
    fs::create_symlink(f.outside / "precious.bin", f.dir / "hd0.fmt.new");
    // The index port selects the register and the data port then writes it, so the two writes must
    // stay in this order.
    pc::outp(pc::hw::CMOS_INDEX_PORT, 0x3F);  // a register of the standard area no one reads
    pc::outp(pc::hw::CMOS_DATA_PORT, 0x12);
    bm.machine().disks().eject_diskette(0);
    pc::Regs r;
    // Interrupt 13h takes the function in AH (05h, format track) and the interleave in AL. CX
    // 0001h gives cylinder 0, and DX 0080h gives head 0 in DH and the first fixed disk in DL.
    r.ax = 0x0501;  // format cylinder 0 head 0 of the fixed disk
    r.cx = 0x0001;
    r.dx = 0x0080;
    std::vector<uint8_t> table(512, 0);
    // Two bytes per sector, a flag (0 for good) and the sector number: s = 0 puts 1 in table[1],
    // and s = 16 puts 17 in table[33].
    for (int s = 0; s < 17; ++s) table[size_t(2 * s + 1)] = uint8_t(s + 1);
    r.ptr = table.data();
    pc::int86(0x13, r);
    bm.machine().flush();  // as when the program next waits for a key
    EXPECT_EQ(read_text(f.outside / "precious.bin"), std::string(4096, 'P'));
    EXPECT_FALSE(r.carry());
    // symlink_status again, so that a link still standing there and pointing to a regular file
    // would not pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f.dir / "hd0.fmt")));
    EXPECT_EQ(pc::Rtc::load_file(f.dir / "cmos.bin")[0x3F], 0x12);
    // An ejected drive is saved as an empty string; either quoting of it is valid TOML and
    // accepted.
    EXPECT_EQ(read_text(f.dir / "diskettes.toml").find("a = ''") != std::string::npos ||
                  read_text(f.dir / "diskettes.toml").find("a = \"\"") != std::string::npos,
              true)
        << read_text(f.dir / "diskettes.toml");
}

TEST(MachineLoad, ReadOnlyCommandsLeaveEveryFileAsItWasTemporariesIncluded) {
    Fixture f;
    write_text(f.dir / "cmos.bin.tmp.999999999", std::string(128, 'x'));
    write_text(f.dir / "diskettes.toml.new", "");
    std::string err;
    // Taken after the leftovers are planted, so a reader that cleared them would be reported by
    // changed() as "gone".
    const auto before = snapshot(f.dir);
    // Commands with output files get paths in the outside folder, which is not compared here, so
    // that their results do not count as changes to the machine.
    const std::string host = (f.outside / "got.txt").string();
    const std::vector<std::vector<std::string>> readers = {
        {"info", f.dir.string()},
        {"info", f.dir.string(), "--json"},
        {"ls", f.dir.string(), "A:\\"},
        {"get", f.dir.string(), "A:\\FORMAT.COM", host},
        {"cmos", f.dir.string()},
        {"export", f.dir.string(), "--to", "qemu", (f.outside / "exported").string()},
    };
    for (const auto& args : readers) {
        SCOPED_TRACE(args[0] + " " + args.back());
        EXPECT_EQ(run_qevpc(args, err), 0) << err;
        EXPECT_EQ(changed(before, snapshot(f.dir)), "");
    }
    EXPECT_TRUE(fs::exists(f.dir / "cmos.bin.tmp.999999999"));
    EXPECT_TRUE(fs::exists(f.dir / "diskettes.toml.new"));
    // The next command that takes the machine for writing clears them.
    ASSERT_EQ(run_qevpc({"run", f.dir.string(), "rem"}, err), 0) << err;
    EXPECT_FALSE(fs::exists(f.dir / "cmos.bin.tmp.999999999"));
    EXPECT_FALSE(fs::exists(f.dir / "diskettes.toml.new"));
}

TEST(BadMachineInput, AMachineFileThatIsNoRegularFileIsRefusedByNameWithoutWaiting) {
    // Each of the machine's files replaced by a FIFO (opening one for
    // reading waits for a writer that never comes), each command run as
    // its own process with a time limit.
    const std::string qevpc = std::string(QEVPC_BINARY_DIR) + "/tools/qevpc";
    struct Case {
        const char* file;
        std::vector<std::string> commands;
    } cases[] = {
        {"cmos.bin", {"info", "ls A:\\\\", "run hwcheck", "cmos"}},
        {"hd0.fmt", {"info", "ls A:\\\\", "run hwcheck"}},
        {"diskettes.toml", {"info", "ls A:\\\\", "run hwcheck"}},
        {"machine.toml", {"info", "ls A:\\\\", "run hwcheck", "cmos"}},
        {"hd0.img", {"info", "run hwcheck"}},
        {"shelf/fifo.img", {"info"}},
    };
    for (const Case& c : cases) {
        Fixture f;
        std::error_code ec;
        // Two of the names, diskettes.toml and shelf/fifo.img, need not exist in a new machine;
        // the others must go before mkfifo can take their name.
        if (fs::exists(f.dir / c.file)) fs::remove(f.dir / c.file);
        ASSERT_EQ(mkfifo((f.dir / c.file).c_str(), 0644), 0) << c.file;
        const auto before = snapshot_names(f.dir);
        for (const std::string& cmd : c.commands) {
            SCOPED_TRACE(std::string(c.file) + " as a FIFO, qevpc " + cmd);
            // Splits at the first space so the machine directory can go between verb and
            // arguments: "run hwcheck" gives "run" and " hwcheck" with its space kept, while
            // "info" gives an empty rest.
            const std::string verb = cmd.substr(0, cmd.find(' '));
            const std::string rest = cmd.find(' ') == std::string::npos ? "" : cmd.substr(cmd.find(' '));
            // A command still waiting after 10 seconds is ended by timeout, which then exits with
            // 124, so a hang fails the status checks below instead of stalling the tests.
            const harness::HostRun r = harness::host_line("timeout 10 " + harness::shell_arg(qevpc) + " " + verb + " " +
                                                          harness::shell_arg(f.dir) + rest + " </dev/null 2>&1");
            if (std::string(c.file) == "shelf/fifo.img") {
                // Not a diskette: the shelf lists only regular files.
                EXPECT_EQ(r.status, 0) << r.out;
                EXPECT_EQ(r.out.find("fifo.img"), std::string::npos) << r.out;
            } else {
                EXPECT_EQ(r.status, 2) << r.out;
                EXPECT_NE(r.out.find(std::string(c.file) + ": a FIFO, not a regular file"), std::string::npos) << r.out;
            }
            EXPECT_EQ(snapshot_names(f.dir), before);
        }
    }
}

TEST(HostOutput, NamesAndLabelsFromAnImageShowTheirControlBytesAndNeverReachTheTerminalRaw) {
    Fixture f;
    // A diskette whose file name and volume label hold terminal controls:
    // ESC ] 0 ; ... BEL sets a terminal's title, ESC [ 2 J clears it.
    const fs::path img = f.dir / "shelf/hostile.img";
    fs::copy_file(f.dir / "shelf/blank-1200k-1.img", img);
    harness::write_text(f.outside / "seed.txt", "seed\r\n");
    // The mtools programs build a proper directory entry and label with harmless names, which are
    // then overwritten in the raw bytes, since such names are awkward to pass through a command
    // line.
    ASSERT_EQ(harness::host("mcopy -i " + harness::shell_arg(img) + " " + harness::shell_arg(f.outside / "seed.txt") +
                            " ::SEED.TXT && MTOOLS_SKIP_CHECK=1 mlabel -i " + harness::shell_arg(img) + " ::LABEL")
                  .status,
              0);
    std::string bytes = read_text(img);
    // Overwrites in place. `to` must be as long as `from`, or the bytes after it in the image
    // would shift; the file name pair is 11 bytes each and the label pair 12.
    auto patch = [&](const std::string& from, const std::string& to) {
        size_t at = bytes.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        bytes.replace(at, to.size(), to);
    };
    patch("SEED    TXT", std::string("\x1b]0;PWN\x07TXT", 11));
    // The label in the root directory (the boot sector's copy is not shown).
    patch(std::string("LABEL      \x08", 12), std::string("\x1b[2J\x9b" "31mX  \x08", 12));
    harness::write_text(img, bytes);
    std::string err;
    ASSERT_EQ(run_qevpc({"insert", f.dir.string(), "A:", "shelf/hostile.img"}, err), 0) << err;
    const std::string q = harness::shell_arg(std::string(QEVPC_BINARY_DIR) + "/tools/qevpc") + " ";
    const std::string d = harness::shell_arg(f.dir) + " ";
    // A folder already bears the name get would give its output, so the write fails and the error
    // message has to show the name.
    fs::create_directories(f.outside / "got" / std::string("\x1b]0;PWN\x07.TXT"));  // get cannot write there
    struct Case {
        const char* what;
        std::string line;  // its standard output and error
        // In a UTF-8 locale a control byte shows as its code page 437 glyph (1Bh as U+2190, 07h as
        // U+2022, 9Bh as U+00A2); in the C locale it shows as a \x escape.
        std::string utf8, plain;  // what shows of the name or label
    } cases[] = {
        {"ls", q + "ls " + d + "'A:\\'", "\u2190]0;PWN\u2022", "\\x1B]0;PWN\\x07"},
        {"ls: the label", q + "ls " + d + "'A:\\'", "\u2190[2J\u00a231mX", "\\x1B[2J\\x9B31mX"},
        {"info: the label", q + "info " + d, "\u2190[2J\u00a231mX", "\\x1B[2J\\x9B31mX"},
        {"get: a file it cannot write", q + "get " + d + "'A:\\*.TXT' " + harness::shell_arg(f.outside / "got"),
         "\u2190]0;PWN\u2022", "\\x1B]0;PWN\\x07"},
    };
    for (const Case& c : cases) {
        for (const char* locale : {"C.UTF-8", "C"}) {
            SCOPED_TRACE(std::string(c.what) + " in the locale " + locale);
            // LC_ALL and LC_CTYPE take precedence over LANG, so they are set empty, which counts
            // as unset, to let LANG decide whatever the environment of the tests is.
            const harness::HostRun r = harness::host_line("LC_ALL= LC_CTYPE= LANG=" + std::string(locale) + " " + c.line + " 2>&1");
            EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
            // 9Bh alone acts as ESC [ on some terminals. Searching for the raw byte is sound in
            // UTF-8 too, as none of the expected glyphs has 9Bh in its encoding.
            EXPECT_EQ(r.out.find('\x9b'), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(std::string(locale) == "C" ? c.plain : c.utf8), std::string::npos) << r.out;
        }
    }
    // The JSON escapes them as it did.
    const harness::HostRun j = harness::host_line(q + "info " + d + "--json");
    EXPECT_NE(j.out.find("\\u001b[2J\\u009b31mX"), std::string::npos) << j.out;
}

namespace {
// Runs qevpc with `args` as a process of its own: its exit status, what it
// wrote to standard error, and the most memory it held (kilobytes).
struct Spawned {
    // Stays -1 when the process was ended by a signal, so such an end matches no expected exit
    // status.
    int status = -1;
    std::string err;
    long max_rss_kb = 0;
};
Spawned spawn_qevpc(const std::vector<std::string>& args, const fs::path& err_file) {
    std::vector<std::string> all = {std::string(QEVPC_BINARY_DIR) + "/tools/qevpc"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer. The strings pointed to belong to
    // `all`, which must not change before the call.
    argv.push_back(nullptr);
    Spawned s;
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(fd, 2);
        execv(argv[0], argv.data());
        // Reached if execv failed. _exit skips the exit handlers and stream flushing, so output
        // buffered by the test process before the fork is not written twice.
        _exit(127);
    }
    int st = 0;
    struct rusage ru {};
    // wait4 reports the resources of this one child; getrusage for children would give the largest
    // of all those run so far. On Linux ru_maxrss is in kilobytes.
    wait4(pid, &st, 0, &ru);
    s.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    s.max_rss_kb = ru.ru_maxrss;
    s.err = read_text(err_file);
    return s;
}
}  // namespace

TEST(BadCommandLine, KeyScriptsAreBoundedAndWhateverTheyHoldTheRunStaysSmall) {
    Fixture f;
    const fs::path dir = f.outside, err = f.outside / "err.txt";
    auto script = [&](const std::string& name, const std::string& text) {
        harness::write_text(dir / name, text);
        return (dir / name).string();
    };
    std::string up;  // 1 MiB less a little of the shortest steps there are
    while (up.size() + 3 < pc::MAX_SCRIPT_BYTES - 1000) up += "Up,";
    // With the limit at 1048576 the loop stops at 1047573 bytes, and this last step without a
    // comma makes 1047576: 349192 steps of three bytes each.
    up += "Up\n";
    std::string texts;  // as many of the longest texts as fit
    while (texts.size() + 4100 < pc::MAX_SCRIPT_BYTES) texts += "\"" + std::string(4096, 'a') + "\"\n";
    // By now `texts` holds 255 lines of 4099 bytes (4096 characters, two quotes, a newline),
    // 1045245 in all and so under the limit.
    const std::string m = f.dir.string();
    // The yardstick for memory: the same program with an empty script. It must succeed, or the
    // differences taken from it below would mean nothing.
    const Spawned plain = spawn_qevpc({"run", m, "hwcheck", "--keys", ""}, err);
    ASSERT_EQ(plain.status, 0) << plain.err;
    // The script files are written while this table is built, before the first case runs.
    // /dev/zero has no end and no useful size, so its refusal shows that reading itself stops at
    // the limit.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string message;  // "" for a run that goes through
    } cases[] = {
        {"a script of 1 MiB and a byte",
         {"run", m, "hwcheck", "--script", script("big.txt", std::string(pc::MAX_SCRIPT_BYTES + 1, '#'))}, 2,
         "big.txt: larger than 1048576 bytes (1 MiB), the most a key script may hold"},
        {"a device that never ends", {"run", m, "hwcheck", "--script", "/dev/zero"}, 2,
         "/dev/zero: larger than 1048576 bytes"},
        {"a text of 4097 characters",
         {"run", m, "hwcheck", "--script", script("long.txt", "Enter\n# a comment\n\"" + std::string(4097, 'x') + "\"\n")},
         2, "long.txt: line 3: a text of more than 4096 characters"},
        {"a text of 4097 characters in --keys", {"run", m, "hwcheck", "--keys", "Esc,\"" + std::string(4097, 'x') + "\""}, 2,
         "--keys: a text of more than 4096 characters"},
        {"1 MiB of the shortest steps", {"run", m, "hwcheck", "--script", script("up.txt", up)}, 0, ""},
        {"1 MiB of the longest texts", {"run", m, "hwcheck", "--script", script("texts.txt", texts)}, 0, ""},
        {"a text of 4096 characters typed", {"run", m, "rem", "--keys", "\"" + std::string(4096, 'x') + "\""}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Spawned r = spawn_qevpc(c.args, err);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.message.empty()) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        // 32 MiB above the plain run. For the 349192 shortest steps that leaves about 96 bytes a
        // step, so holding a large object for each would exceed it.
        EXPECT_LT(r.max_rss_kb - plain.max_rss_kb, 32 * 1024) << "KB beyond a plain run's " << plain.max_rss_kb;
    }
}
