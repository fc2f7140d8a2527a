// DOS starting from a drive (CONFIG.SYS, COMMAND.COM, AUTOEXEC.BAT) and the
// batch language, headless, as the operator sees the screen.  Volumes are
// written and read with mtools.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "pc/api.h"
#include "pc/dos.h"
#include "pc/drives.h"
#include "pc/events.h"
#include "pc/fat.h"
#include "pc/headless.h"
#include "pc/machine.h"
#include "pc/shell.h"
#include "programs.h"

namespace hw = pc::hw;

namespace fs = std::filesystem;
using harness::HostRun;
using harness::read_bytes;
using harness::host;
using harness::shell_arg;

namespace {

// Puts `text` into the image as `name` (a path in the volume, "\" or "/").
void put(const fs::path& image, const std::string& name, const std::string& text) {
    fs::path tmp = image.parent_path() / "put.tmp";
    std::ofstream(tmp, std::ios::binary) << text;
    std::string n = name;
    for (char& c : n)
        if (c == '\\') c = '/';
    // Dated as the kit's files are, so that DIR shows the same every day.
    host("touch -d '1990-03-01 12:00' " + shell_arg(tmp));
    HostRun h = host("mcopy -m -o -i " + shell_arg(image) + " " + shell_arg(tmp) + " ::" + n);
    EXPECT_EQ(h.status, 0) << h.out;
    fs::remove(tmp);
}

void del(const fs::path& image, const std::string& name) { host("mdel -i " + shell_arg(image) + " ::" + name); }

// Starts DOS from `drive` on the machine, headless with `keys`, and
// returns how the run ended and the screen.
// `keys` starting with "script:" is a script file's text instead.
// `elapsed_us` receives the machine time the run took.
harness::RunResult boot(const fs::path& dir, char drive, const std::string& keys,
                        int64_t* elapsed_us = nullptr, pc::DosConfig* into = nullptr) {
    harness::RunResult r;
    const std::string tag = "script:";
    std::vector<pc::Step> steps =
        keys.compare(0, tag.size(), tag) == 0 ? pc::parse_script(keys.substr(tag.size())) : pc::parse_keys(keys);
    pc::Machine m(dir, pc::ClockMode::Headless);
    qevpc::register_programs(m.programs());
    // Programs with known exit codes, and one that restarts the machine
    // (each runs only from a file of its name, as DOS finds programs).
    m.programs()["CODE0"] = [] { return 0; };
    m.programs()["CODE7"] = [] { return 7; };
    m.programs()["RESETS"] = []() -> int { throw pc::MachineReset(); };
    // One that writes to standard output through DOS and to the screen
    // through the BIOS.
    m.programs()["TALKS"] = [] {
        pc::Regs r;
        r.ax = 0x0900;
        r.ptr = const_cast<char*>("through DOS\r\n$");
        pc::int86(0x21, r);
        for (char c : std::string("through the BIOS\r\n")) {
            pc::Regs v;
            v.ax = uint16_t(0x0E00 | uint8_t(c));
            pc::int86(0x10, v);
        }
        return 0;
    };
    pc::HeadlessConsole console(std::move(steps));
    m.set_console(&console);
    const int64_t start = m.clock().now_us();
    {
        pc::MachineBinding bind(m);
        try {
            console.start(m);
            m.dos().boot(drive);
        } catch (const pc::ScriptEnd&) {
            r.script_end = true;
        } catch (const pc::MachineReset&) {
            r.restarted = true;
        } catch (const pc::ExpectFailed& e) {
            r.expect_failed = true;
            r.error = e.what();
        }
    }
    r.cells = m.video().grid();
    r.commands = m.dos().command_history();
    if (into) *into = m.dos().config();
    if (elapsed_us) *elapsed_us = m.clock().now_us() - start;
    m.set_console(nullptr);
    return r;
}

// A machine with the set-up diskette (1.44 MB) in A:, with the test
// programs' files on it, and a 20 MB fixed disk (type 2) not partitioned.
struct SetupMachine {
    harness::TempMachine tm{[](pc::NewOptions& o) {
        o.fda = pc::FD_1440K;
        o.hd0 = 2;
    }};
    fs::path a = tm.dir() / "shelf" / "setup-1440k.img";
    SetupMachine() {
        for (const char* p : {"CODE0.EXE", "CODE7.EXE", "RESETS.EXE", "TALKS.EXE"}) put(a, p, "test program\r\n");
    }
};

struct File {
    const char* name;
    const char* text;
};

struct BatchCase {
    const char* what;
    std::vector<File> files;  // AUTOEXEC.BAT first
    const char* keys;
    const char* screen;       // the whole screen, rows without trailing blanks
};

void run_cases(const std::vector<BatchCase>& cases) {
    SetupMachine sm;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& f : c.files) put(sm.a, f.name, f.text);
        auto r = boot(sm.tm.dir(), 'A', c.keys);
        EXPECT_TRUE(r.script_end) << r.error;
        EXPECT_EQ(r.lines(), c.screen);
        for (const auto& f : c.files)
            if (std::string(f.name) != "AUTOEXEC.BAT") del(sm.a, f.name);
    }
}

TEST(Boot, RunsAutoexecThenGivesThePrompt) {
    SetupMachine sm;
    put(sm.a, "AUTOEXEC.BAT", "echo off\r\nprompt $p$g\r\necho Started from A:\r\n");
    auto r = boot(sm.tm.dir(), 'A', "");
    EXPECT_TRUE(r.script_end);
    EXPECT_EQ(r.lines(), "\nA>echo off\nStarted from A:\n\nA:\\>\n") << r.screen();
}

TEST(Batch, EchoRemAndLabels) {
    run_cases({
        {"echo on shows each line after the prompt",
         {{"AUTOEXEC.BAT", "echo hello\r\nrem note\r\n:label\r\n"}},
         "",
         "\nA>echo hello\nhello\n\nA>rem note\n\nA>\n"},
        {"echo off, @, echo. and echo alone",
         {{"AUTOEXEC.BAT", "@echo off\r\necho one\r\necho.\r\necho\r\necho on\r\necho\r\n@echo two\r\n"}},
         "",
         "one\n\nECHO is off\n\nA>echo\nECHO is on\ntwo\n\nA>\n"},
        {"echo. keeps the case of its text; LF-only lines and a Ctrl-Z end",
         {{"AUTOEXEC.BAT", "@echo off\necho.Mixed Case\necho  two blanks\n\x1a" "echo after eof\n"}},
         "",
         "Mixed Case\n two blanks\n\nA>\n"},
        {"goto skips to the label, labels are eight letters and any case",
         {{"AUTOEXEC.BAT", "@echo off\r\ngoto LongLabel9\r\necho not shown\r\n:longlabe\r\necho after\r\n"
                           "goto :end\r\necho not shown\r\n:END\r\n"}},
         "",
         "after\n\nA>\n"},
        {"a missing label ends the batch file",
         {{"AUTOEXEC.BAT", "@echo off\r\ngoto nowhere\r\necho not shown\r\n"}},
         "",
         "Label not found\n\nA>\n"},
        {"an unknown command is reported and the batch file goes on",
         {{"AUTOEXEC.BAT", "@echo off\r\nnosuchprog /x\r\ntype nothere.txt\r\ncall nothere\r\necho goes on\r\n"}},
         "",
         "Bad command or file name\nInvalid filename or file not found\nBad command or file name\ngoes on\n\nA>\n"},
    });
}

TEST(Batch, ConditionsAndParameters) {
    run_cases({
        {"errorlevel is the exit code of the last program",
         {{"AUTOEXEC.BAT", "@echo off\r\ncode7\r\nif errorlevel 8 echo eight\r\nif errorlevel 7 echo seven\r\n"
                           "echo internal commands keep it\r\nif not errorlevel 7 echo below\r\ncode0\r\n"
                           "if not errorlevel 1 echo zero\r\nif errorlevel x echo bad\r\n"}},
         "",
         "seven\ninternal commands keep it\nzero\nSyntax error\n\nA>\n"},
        {"exist finds files, with wildcards, not directories",
         {{"AUTOEXEC.BAT", "@echo off\r\nif exist a:\\command.com echo yes1\r\nif exist nothere.txt echo no\r\n"
                           "if not exist nothere.txt echo yes2\r\nif exist setup\\*.key echo yes3\r\n"
                           "if exist setup echo dir\r\nif not exist\r\n"}},
         "",
         "yes1\nyes2\nyes3\nSyntax error\n\nA>\n"},
        {"string comparison is exact; an empty parameter is a syntax error",
         {{"AUTOEXEC.BAT", "@echo off\r\ncall t.bat abc\r\n"},
          {"T.BAT", "if %1==abc echo same\r\nif not %1==ABC echo case matters\r\nif %1 == abc echo blanks\r\n"
                    "if %2==x echo never\r\n"}},
         "",
         "same\ncase matters\nblanks\nSyntax error\n\nA>\n"},
        {"%0 to %9, shift and %%",
         {{"AUTOEXEC.BAT", "@echo off\r\ncall t one,two;three four 5 6 7 8 9 ten\r\n"},
          {"T.BAT", "echo %0 %1 %2 %9 100%%\r\nshift\r\necho %0 %1 %9\r\n"}},
         "",
         "t one two 9 100%\none two ten\n\nA>\n"},
        {"for runs the command for each word and each file of a wildcard",
         {{"AUTOEXEC.BAT", "@echo off\r\nfor %%f in (b a) do echo %%f\r\nfor %%f in (setup\\fdsk1*.key) do echo %%f\r\n"
                           "for %%a in (1) do for %%b in (2) do echo x\r\nfor %%a (1) do echo x\r\n"}},
         "",
         "b\na\nsetup\\FDSK1_SG.KEY\nsetup\\FDSK1_32.KEY\nFOR cannot be nested\nSyntax error\n\nA>\n"},
        {"for with echo on shows each command it runs",
         {{"AUTOEXEC.BAT", "for %%f in (x y) do rem %%f\r\n"}},
         "",
         "\nA>for %f in (x y) do rem %f\n\nA>rem x\n\nA>rem y\n\nA>\n"},
    });
}

TEST(Batch, CallChainsEnvironmentPathAndPrompt) {
    run_cases({
        {"call comes back, a batch file named without call takes over",
         {{"AUTOEXEC.BAT", "@echo off\r\ncall sub\r\necho back\r\nsub\r\necho never\r\n"},
          {"SUB.BAT", "echo in sub\r\n"}},
         "",
         "in sub\nback\nin sub\n\nA>\n"},
        {"set and %NAME%",
         {{"AUTOEXEC.BAT", "@echo off\r\nset greeting=hello there\r\necho %greeting%!\r\nset\r\nset greeting=\r\n"
                           "echo [%greeting%] [%nothing%]\r\nset broken\r\n"}},
         "",
         "hello there!\nCOMSPEC=A:\\COMMAND.COM\nGREETING=hello there\n[] []\nSyntax error\n\nA>\n"},
        {"the environment has 160 bytes",
         {{"AUTOEXEC.BAT", "@echo off\r\nset a=0123456789012345678901234567890123456789012345678901234567890123456789\r\n"
                           "set b=0123456789012345678901234567890123456789012345678901234567890123456789\r\n"
                           "echo [%b%]\r\n"}},
         "",
         "Out of environment space\n[]\n\nA>\n"},
        {"path as SYSLOAD writes it, the search along it, and path ;",
         {{"AUTOEXEC.BAT", "@echo off\r\npath\r\npath = a:\\setup\r\npath\r\ncall find9\r\npath ;\r\npath\r\n"
                           "call find9\r\n"},
          {"SETUP/FIND9.BAT", "echo found along the path\r\n"}},
         "",
         "No Path\nPATH=A:\\SETUP\nfound along the path\nNo Path\nBad command or file name\n\nA>\n"},
        {"prompt sets the prompt, prompt alone gives DOS's default back",
         {{"AUTOEXEC.BAT", "prompt $p$g\r\nrem a\r\nprompt\r\nrem b\r\nprompt=$q$$\r\nrem c\r\n"}},
         "",
         "\nA>prompt $p$g\n\nA:\\>rem a\n\nA:\\>prompt\n\nA>rem b\n\nA>prompt=$q$$\n\n=$rem c\n\n=$\n"},
    });
}

// The commands and forms of DOS 3.30 at the prompt and in batch files, a
// case each, as the operator sees them.
TEST(Batch, CommandsAndFormsOfDos330) {
    run_cases({
        {"REN renames, RD removes only an empty directory, VOL names the label",
         {{"AUTOEXEC.BAT", "@echo off\r\nvol\r\nmd rx\r\ncopy setup\\config.org rx\\one.txt\r\n"
                           "ren rx\\one.txt two.txt\r\nren rx\\one.txt three.txt\r\nrename rx\\two.txt\r\n"
                           "type rx\\two.txt\r\nrd rx\r\ndel rx\\two.txt\r\nrd rx\r\nrmdir rx\r\nvol q:\r\n"}},
         "",
         "\n Volume in drive A is DOS330R1SET\n        1 File(s) copied\nDuplicate file name or File not found\n"
         "Invalid number of parameters\nfiles = 16\nbuffers = 20\nInvalid path, not directory,\n"
         "or directory not empty\nInvalid path, not directory,\nor directory not empty\n"
         "Invalid drive specification\n\nA>\n"},
        {"a command name ended by . or \\: CD.., CD\\, MD\\X",
         {{"AUTOEXEC.BAT", "@echo off\r\nmd cdx\r\ncd cdx\r\ncd\r\ncd..\r\ncd\r\nmd\\cdx\\sub\r\ncd cdx\\sub\r\ncd\r\n"
                           "cd\\\r\ncd\r\nrd\\cdx\\sub\r\nrd cdx\r\n"}},
         "",
         "A:\\CDX\nA:\\\nA:\\CDX\\SUB\nA:\\\n\nA>\n"},
        {"the caller's echo state comes back after CALL, and a bare ECHO shows it",
         {{"AUTOEXEC.BAT", "@echo off\r\ncall sub\r\necho back\r\necho\r\n"}, {"SUB.BAT", "@echo on\r\nrem in sub\r\n"}},
         "",
         "\nA>rem in sub\nback\nECHO is off\n\nA>\n"},
        {"DIR's columns, DIR /W five names a row, DEL *.* asks once",
         {{"AUTOEXEC.BAT", "@echo off\r\nmd dx\r\ncopy setup\\*.key dx\r\ncopy setup\\config.org dx\\a\r\n"
                           "copy setup\\config.org dx\\b.c\r\ncls\r\ndir dx\\*.key\r\ndir dx /w\r\ndel dx\\*.*\r\n"
                           "rd dx\r\n"}},
         "\"y\",Enter",
         "\n Volume in drive A is DOS330R1SET\n Directory of  A:\\DX\n\n"
         "FDSK1_SG KEY        6   3-01-90  12:00p\nFDSK1_32 KEY       17   3-01-90  12:00p\n"
         "FDSK2_SG KEY        9   3-01-90  12:00p\nFDSK2_32 KEY       20   3-01-90  12:00p\n"
         "        4 File(s)   1440256 bytes free\n"
         "\n Volume in drive A is DOS330R1SET\n Directory of  A:\\DX\n\n"
         ".               ..              FDSK1_SG KEY    FDSK1_32 KEY    FDSK2_SG KEY\n"
         "FDSK2_32 KEY    A               B        C\n"
         "        8 File(s)   1440256 bytes free\nAre you sure (Y/N)? y\n\nA>\n"},
        {"DIR /P stops after each screenful",
         {{"AUTOEXEC.BAT", "@echo off\r\nmd px\r\nfor %%f in (a b c d e f g h i j k l m n o p q r s t u v w x y z) do "
                           "copy setup\\config.org px\\%%f\r\ncls\r\ndir px /p\r\ndel px\\*.*\r\nrd px\r\n"}},
         "script:expect 23 0 \"Strike a key when ready . . . \"\nexpect 22 0 \"Q  \"\nSpace\n\"y\"\nEnter\n",
         // The screen scrolled: its last rows, the question after Q.
         "G                  26   3-01-90  12:00p\n"
         "H                  26   3-01-90  12:00p\n"
         "I                  26   3-01-90  12:00p\n"
         "J                  26   3-01-90  12:00p\n"
         "K                  26   3-01-90  12:00p\n"
         "L                  26   3-01-90  12:00p\n"
         "M                  26   3-01-90  12:00p\n"
         "N                  26   3-01-90  12:00p\n"
         "O                  26   3-01-90  12:00p\n"
         "P                  26   3-01-90  12:00p\n"
         "Q                  26   3-01-90  12:00p\n"
         "Strike a key when ready . . .\n"
         "R                  26   3-01-90  12:00p\n"
         "S                  26   3-01-90  12:00p\n"
         "T                  26   3-01-90  12:00p\n"
         "U                  26   3-01-90  12:00p\n"
         "V                  26   3-01-90  12:00p\n"
         "W                  26   3-01-90  12:00p\n"
         "X                  26   3-01-90  12:00p\n"
         "Y                  26   3-01-90  12:00p\n"
         "Z                  26   3-01-90  12:00p\n"
         "       28 File(s)   1429504 bytes free\nAre you sure (Y/N)? y\n\nA>\n"},
        {"DATE and TIME show, ask and set; a value that names no date or time is asked again",
         {{"AUTOEXEC.BAT", "@echo off\r\ndate 1-02-88\r\ndate\r\ntime 13:41:18\r\ntime\r\ndate 2-30-88\r\n"
                           "time 24:00\r\ndate\r\n"}},
         "Enter,Enter,\"13-1-88\",Enter,\"2/29/1988\",Enter,\"7.5\",Enter,Enter",
         "Current date is Sat  1-02-1988\nEnter new date (mm-dd-yy):\nCurrent time is 13:41:18.01\n"
         "Enter new time:\nInvalid date\nEnter new date (mm-dd-yy): 13-1-88\nInvalid date\n"
         "Enter new date (mm-dd-yy): 2/29/1988\nInvalid time\nEnter new time: 7.5\n"
         "Current date is Mon  2-29-1988\nEnter new date (mm-dd-yy):\n\nA>\n"},
        {"a batch file is read at its offset as it runs: deleted, it is missing at its next line",
         {{"AUTOEXEC.BAT", "@echo off\r\ncall self\r\necho back\r\n"},
          {"SELF.BAT", "@echo off\r\necho deleting\r\ndel self.bat\r\necho never\r\n"}},
         "",
         "deleting\nBatch file missing\nback\n\nA>\n"},
        {"a batch file overwritten as it runs goes on at the same offset in the new text",
         {{"AUTOEXEC.BAT", "@echo off\r\ncall ow\r\n"},
          {"OW.BAT", "@echo off\r\ncopy nx.txt ow.bat\r\necho old text\r\n"},
          // The third line of OW.BAT starts where NX.TXT's does.
          {"NX.TXT", "@echo off\r\nrem 34567890123456\r\necho new text\r\n"}},
         "",
         "        1 File(s) copied\nnew text\n\nA>\n"},
        {"the diskette with the running batch file changed: DOS asks for it until it is back",
         {{"AUTOEXEC.BAT", "@echo off\r\npause\r\necho after\r\n"}},
         "script:insert A: shelf/blank-1440k-1.img\nSpace\nexpect 2 0 \"Insert disk with batch file\"\nSpace\n"
         "insert A: shelf/setup-1440k.img\nSpace\n",
         "Strike a key when ready . . .\n\nInsert disk with batch file\nand press any key when ready\n\n"
         "Insert disk with batch file\nand press any key when ready\nafter\n\nA>\n"},
        {"> and >> send standard output to a file, | through a temporary file to the next command",
         {{"AUTOEXEC.BAT", "@echo off\r\necho line one> out1.txt\r\necho line two >>out1.txt\r\ntype out1.txt\r\n"
                           "md junk\r\ncopy setup\\config.org junk\\a > nul\r\necho y| del junk\\*.*\r\nrd junk\r\n"
                           "echo never> nothere\\x.txt\r\ntype out1.txt | pause\r\ndel out1.txt\r\n"
                           "dir ????????. | pause | pause\r\n"}},
         "",
         "line one\nline two\nAre you sure (Y/N)? y\nFile creation error\nStrike a key when ready . . .\n"
         "Strike a key when ready . . .\n\nA>\n"},
        {"a program's standard output is redirected, what it writes through the BIOS stays on the screen",
         {{"AUTOEXEC.BAT", "@echo off\r\ntalks > talked.txt\r\necho --\r\ntype talked.txt\r\ndel talked.txt\r\n"}},
         "",
         "through the BIOS\n--\nthrough DOS\n\nA>\n"},
        {"devices in every path: NUL, CON, the printer that is not ready, IF EXIST dir\\NUL",
         {{"AUTOEXEC.BAT", "@echo off\r\ntype nul\r\necho to nul> nul\r\necho to con> con\r\n"
                           "if exist nul echo nul is there\r\nif exist setup\\nul.txt echo setup is a directory\r\n"
                           "if not exist nothere\\nul echo nothere is not\r\nif exist q:\\nul echo never\r\n"
                           "echo to the printer> prn\r\necho still here\r\nmd con\r\nren autoexec.bat aux\r\n"
                           "type com1\r\n"}},
         "",
         "to con\nnul is there\nsetup is a directory\nnothere is not\nNot ready error writing device PRN\n"
         "still here\nUnable to create directory\nDuplicate file name or File not found\n"
         "Not ready error reading device COM1\n\nA>\n"},
        {"COPY joins sources with +, a wildcard into one file, naming each file as typed",
         {{"AUTOEXEC.BAT", "@echo off\r\ndate 1-02-88\r\ntime 13:40\r\nmd cx\r\ncopy ja.txt cx\\a.txt > nul\r\n"
                           "copy jb.txt cx\\b.txt > nul\r\ncd cx\r\ncopy a.txt+b.txt c.dat\r\ncopy *.txt all.dat\r\ncopy b.txt b2.dat /a\r\ncopy /b a.txt a2.dat\r\ncopy a.txt+nothere.txt+b.txt d.dat\r\ncopy b.txt+a.txt a.txt\r\ncopy a.txt+b.txt\r\ncopy nothere.txt+b.txt\r\ndel *.*\r\ncd \\\r\nrd cx\r\n"},
          {"JA.TXT", "alpha\r\n\x1a junk"},
          {"JB.TXT", "beta\r\n"}},
         "\"y\",Enter",
         "A.TXT\nB.TXT\n        1 File(s) copied\nA.TXT\nB.TXT\n        1 File(s) copied\n        1 File(s) copied\n"
         "        1 File(s) copied\nA.TXT\nB.TXT\n        1 File(s) copied\nB.TXT\nA.TXT\n"
         "Content of destination lost before copy\n        1 File(s) copied\nA.TXT\nB.TXT\n        1 File(s) copied\n"
         "File not found - NOTHERE.TXT\n        0 File(s) copied\nAre you sure (Y/N)? y\n\nA>\n"},
        {"COPY's joined and /A copies read each file to its Ctrl-Z and end with one, and are dated now",
         {{"AUTOEXEC.BAT", "@echo off\r\ndate 1-02-88\r\ntime 13:40\r\nmd cx\r\ncopy ja.txt cx\\a.txt > nul\r\n"
                           "copy jb.txt cx\\b.txt > nul\r\ncd cx\r\ncopy a.txt+b.txt c.dat > nul\r\ncopy *.txt all.dat > nul\r\ncopy b.txt b2.dat /a > nul\r\ncopy /b a.txt a2.dat > nul\r\ncopy a.txt+nothere.txt+b.txt d.dat > nul\r\ncopy b.txt+a.txt a.txt > nul\r\ncopy a.txt+b.txt > nul\r\ncopy nothere.txt+b.txt > nul\r\ndir\r\ndel *.*\r\ncd \\\r\nrd cx\r\n"},
          {"JA.TXT", "alpha\r\n\x1a junk"},
          {"JB.TXT", "beta\r\n"}},
         "\"y\",Enter",
         "\n Volume in drive A is DOS330R1SET\n Directory of  A:\\CX\n\n"
         ".            <DIR>      1-02-88   1:40p\n..           <DIR>      1-02-88   1:40p\n"
         "A        TXT       13   1-02-88   1:40p\nB        TXT        6   3-01-90  12:00p\n"
         "C        DAT       14   1-02-88   1:40p\nALL      DAT       14   1-02-88   1:40p\n"
         "B2       DAT        7   3-01-90  12:00p\nA2       DAT       13   3-01-90  12:00p\n"
         "D        DAT       14   1-02-88   1:40p\n        9 File(s)   1438720 bytes free\n"
         "Are you sure (Y/N)? y\n\nA>\n"},
        {"COPY to and from the devices: NUL takes it, CON shows it or reads it to a Ctrl-Z, PRN is not ready",
         {{"AUTOEXEC.BAT", "@echo off\r\ncopy setup\\config.org nul\r\ncopy setup\\config.org con\r\n"
                           "copy con typed.txt\r\ntype typed.txt\r\ncopy setup\\config.org prn\r\ndel typed.txt\r\n"
                           "copy nul: empty.txt\r\ntype empty.txt\r\ndel empty.txt\r\n"}},
         "\"hello\",Enter,F6,Enter",
         "        1 File(s) copied\nfiles = 16\nbuffers = 20\n        1 File(s) copied\nhello\n^Z\n"
         "        1 File(s) copied\nhello\nNot ready error writing device PRN\n        0 File(s) copied\n"
         "        1 File(s) copied\n\nA>\n"},
        {"FDISK makes an extended DOS partition and logical drives in it (the input ends: nothing written)",
         {{"AUTOEXEC.BAT", "@echo off\r\nfdisk <ext.key\r\n"},
          {"EXT.KEY", "1\r\nn\r\n10\r\n6\r\n\r\n7\r\n5\r\n7\r\n\r\n"}},
         "",
         "Logical drive E: created: 5 MB.\n\nFixed disk 1: 615 cylinders, 4 heads, 17 sectors per track (20 MB)\n\n"
         "  No.  Active  Type              Cylinders        Size\n"
         "   1           DOS, 12-bit FAT      0 - 300       10 MB\n"
         "   2           Extended           301 - 614       10 MB\n\n"
         "  Logical DOS drives in the extended DOS partition:\n"
         "  Drive  Type              Cylinders        Size\n"
         "   D:    DOS, 12-bit FAT    301 - 450        5 MB\n"
         "   E:    DOS, 12-bit FAT    451 - 614        5 MB\n\n"
         "  1  Create a primary DOS partition\n  2  Make a partition active\n  3  Delete a partition\n"
         "  4  Show the partition table again\n  5  Go to the next fixed disk\n"
         "  6  Create an extended DOS partition\n  7  Create logical DOS drive(s)\n\n"
         "Your choice (1-7, Esc to end):\nEnd of input: no partition table was written.\n\nA>\n"},
        {"a drive that is not there is refused by every command that names it",
         {{"AUTOEXEC.BAT", "@echo off\r\nq:\r\ndir q:\r\ncd q:\\\r\n"}},
         "",
         "Invalid drive specification\nInvalid drive specification\nInvalid drive specification\n\nA>\n"},
    });
}

TEST(Batch, PauseAndCtrlC) {
    run_cases({
        {"pause waits for a key",
         {{"AUTOEXEC.BAT", "@echo off\r\npause\r\necho after\r\n"}},
         "Space",
         "Strike a key when ready . . .\nafter\n\nA>\n"},
        {"Ctrl-C at pause, answered Y, ends the batch job",
         {{"AUTOEXEC.BAT", "@echo off\r\npause\r\necho after\r\n"}},
         "Ctrl-C,\"y\"",
         "Strike a key when ready . . . ^C\nTerminate batch job (Y/N)? Y\n\nA>\n"},
        {"Ctrl-C between lines stops a loop; N goes on, Y ends it",
         {{"AUTOEXEC.BAT", "@echo off\r\n:a\r\ngoto a\r\n"}},
         "now:Ctrl-C,\"x\",\"n\",now:Ctrl-C,\"Y\"",
         "^C\nTerminate batch job (Y/N)? N\n^C\nTerminate batch job (Y/N)? Y\n\nA>\n"},
    });
}

TEST(Batch, LoopsEndWithoutHangingTheMachine) {
    SetupMachine sm;
    // Calling itself: the nesting limit.
    put(sm.a, "AUTOEXEC.BAT", "@echo off\r\necho round\r\ncall %0\r\n");
    auto image = read_bytes(sm.a);
    auto r = boot(sm.tm.dir(), 'A', "");
    EXPECT_TRUE(read_bytes(sm.a) == image);
    EXPECT_TRUE(r.script_end);
    EXPECT_TRUE(r.shows("round\nBatch files nested too deeply (more than 32 CALLs); batch job ended\n\nA>\n"))
        << r.screen();
    // Looping by GOTO, with and without a program in the loop, and by
    // naming itself: headless, the batch bound ends it, and the prompt
    // waits for the operator.
    for (const char* loop : {"@echo off\r\n:a\r\ngoto a\r\n", "@echo off\r\n:a\r\ncode7\r\ngoto a\r\n",
                             "@echo off\r\nautoexec\r\n"}) {
        SCOPED_TRACE(loop);
        put(sm.a, "AUTOEXEC.BAT", loop);
        auto before = read_bytes(sm.a);
        int64_t elapsed = 0;
        auto l = boot(sm.tm.dir(), 'A', "wait:1,\"rem\",Enter", &elapsed);
        EXPECT_TRUE(read_bytes(sm.a) == before);  // nothing written
        // Five minutes of batch lines, the operator's second, little else.
        EXPECT_GE(elapsed, 301'000'000);
        EXPECT_LT(elapsed, 303'000'000);
        EXPECT_TRUE(l.script_end);
        EXPECT_TRUE(l.shows("Batch job stopped: 5 minutes of machine time (30000 lines) without a key\n\nA>rem\n\nA>\n"))
            << l.screen();
    }
}

// Batch files and CONFIG.SYS lines made of the language's own pieces and
// stray bytes: every start ends (at the prompt when the script is used up,
// or by a restart), and nothing is written to the diskette.
TEST(Batch, RandomFilesEndAndWriteNothing) {
    const char* batch_words[] = {"echo", "ECHO.", "@", "off", "on", "goto", ":a", ":b", "a", "b", "if", "not",
                                 "errorlevel", "7", "exist", "*.*", "==", "%", "%%", "%1", "%0", "%9", "%PATH%",
                                 "for", "%%f", "%f", "in", "(", ")", "do", "call", "shift", "set", "x=", "=",
                                 "path", ";", "prompt", "$p$g$e[", "pause", "rem", "code7", "code0", "autoexec",
                                 "\x1b[2J", "\x1b", " ", " ", "\r\n", "\r\n", "\n", "\t", "\x1a", "\x01", "\xff"};
    const char* config_words[] = {"device", "=", " ", "ramdrive.sys", "ansi.sys", "/e", "/a", "64", "4096",
                                  "99999", "files", "buffers", "shell", "/e:9999", "break", "on", "lastdrive",
                                  "\r\n", "\n", "\x01", "\x1a", "setup\\", "nothere.sys"};
    SetupMachine sm;
    std::mt19937 rng(20261220);
    auto pick = [&rng](auto& words, int count) {
        std::string out;
        std::uniform_int_distribution<size_t> d(0, std::size(words) - 1);
        for (int i = 0; i < count; ++i) out += words[d(rng)];
        return out;
    };
    for (int round = 0; round < 25; ++round) {
        std::string autoexec = pick(batch_words, 60), config = pick(config_words, 20);
        SCOPED_TRACE("AUTOEXEC.BAT [" + autoexec + "] CONFIG.SYS [" + config + "]");
        put(sm.a, "AUTOEXEC.BAT", autoexec);
        put(sm.a, "CONFIG.SYS", config);
        auto before = read_bytes(sm.a);
        auto r = boot(sm.tm.dir(), 'A', "Space,\"y\",Enter,Ctrl-C,\"y\",Enter");
        EXPECT_TRUE(r.script_end || r.restarted) << r.error << r.screen();
        EXPECT_TRUE(read_bytes(sm.a) == before);
    }
}

TEST(Batch, RestartAbandonsTheBatchFile) {
    SetupMachine sm;
    put(sm.a, "AUTOEXEC.BAT", "@echo off\r\necho before\r\nresets\r\necho after\r\n");
    auto r = boot(sm.tm.dir(), 'A', "");
    EXPECT_TRUE(r.restarted);
    EXPECT_EQ(r.lines(), "before\n");
}

// As DOS 3.30 does, a boot drive without AUTOEXEC.BAT asks for the date
// and the time; the clock chip takes the new date.
TEST(Boot, WithoutAutoexecAsksForTheDateAndTime) {
    SetupMachine sm;
    del(sm.a, "AUTOEXEC.BAT");
    // The clock chip at Friday 1989-11-03 09:05:02.
    sm.tm.set_cmos({{hw::RTC_SECONDS, 0x02}, {hw::RTC_MINUTES, 0x05}, {hw::RTC_HOURS, 0x09}, {hw::RTC_DAY_OF_MONTH, 0x03},
                    {hw::RTC_MONTH, 0x11}, {hw::RTC_YEAR, 0x89}, {hw::RTC_CENTURY, 0x19}});
    auto r = boot(sm.tm.dir(), 'A', "\"1-02-88\",Enter,Enter");
    EXPECT_TRUE(r.script_end);
    // The clock has gone on by the time DOS took to load from the diskette
    // (the motor's start, the reads): a second or two.
    std::string lines = r.lines();
    const std::string at = "Current time is  9:05:0";
    const size_t time = lines.find(at);
    ASSERT_NE(time, std::string::npos) << r.screen();
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(lines[time + at.size()])) && lines[time + at.size()] < '5')
        << r.screen();
    lines.replace(time + at.size(), 4, "#.##");
    EXPECT_EQ(lines,
              "Current date is Fri 11-03-1989\nEnter new date (mm-dd-yy): 1-02-88\nCurrent time is  9:05:0#.##\n"
              "Enter new time:\n\nQEV simulated DOS version 3.30\n\nA>\n")
        << r.screen();
    auto cmos = sm.tm.cmos();
    EXPECT_EQ(cmos[hw::RTC_DAY_OF_MONTH], 0x02);
    EXPECT_EQ(cmos[hw::RTC_MONTH], 0x01);
    EXPECT_EQ(cmos[hw::RTC_YEAR], 0x88);
    EXPECT_EQ(cmos[hw::RTC_CENTURY], 0x19);
}

TEST(Boot, WithoutCommandInterpreterSaysSoAndWritesNothing) {
    SetupMachine sm;
    del(sm.a, "COMMAND.COM");
    auto before = read_bytes(sm.a);
    auto r = boot(sm.tm.dir(), 'A', "Enter");
    EXPECT_TRUE(r.script_end);
    EXPECT_TRUE(r.shows("Bad or missing Command Interpreter")) << r.screen();
    EXPECT_FALSE(r.shows("A:\\>")) << r.screen();
    EXPECT_TRUE(read_bytes(sm.a) == before);
}

// The fixed disk as the suite leaves it: partitioned, formatted with the
// system, \DOS filled from the set-up diskette and SYSLOAD's CONFIG.SYS and
// AUTOEXEC.BAT (its text, with the lines it writes) in the root.
TEST(Boot, FixedDiskThatSysloadPreparedStartsAtTheCPrompt) {
    harness::TempMachine tm([](pc::NewOptions& o) {
        o.fda = pc::FD_1440K;
        o.hd0 = 2;
    });
    fs::path a = tm.dir() / "shelf" / "setup-1440k.img";
    EXPECT_TRUE(harness::run_keys(tm.dir(), "fdisk <a:\\setup\\fdsk1_sg.key", "").restarted);
    EXPECT_TRUE(harness::run_keys(tm.dir(), "FORMAT C:/S", "\"Y\",Enter").shows("Format complete"));
    put(a, "SYSCFG.TXT", "device = DOS\\ANSI.SYS\ndevice = DOS\\RAMDRIVE.SYS 512 /E\nfiles = 16\nbuffers = 20\n");
    put(a, "SYSAUTO.TXT", "@echo off\nprompt $p$g\npath = C:\\dos\nziziz +\n");
    for (const char* line : {"md c:\\dos", "copy a:\\*.* c:\\dos", "copy a:\\syscfg.txt c:\\config.sys",
                             "copy a:\\sysauto.txt c:\\autoexec.bat", "del c:\\dos\\command.com"})
        harness::run_keys(tm.dir(), line, "");
    pc::DosConfig cfg;
    auto r = boot(tm.dir(), 'C', "\"path\",Enter,\"ziziz +\",Enter,\"d:\",Enter,\"dir\",Enter", nullptr, &cfg);
    EXPECT_TRUE(r.script_end);
    EXPECT_TRUE(cfg.ansi);
    ASSERT_EQ(cfg.ram_drives.size(), 1u);
    EXPECT_EQ(cfg.ram_drives[0].drive, 3);  // D:, after the partition
    std::string screen = r.lines();
    EXPECT_EQ(screen.substr(0, screen.find("D:\\>dir")),
              "\nRAMDRIVE: RAM drive D: of 512 KB in extended memory\n"
              "    512-byte sectors, 1 sector(s) per cluster, 64 directory entries\n"
              "\nC:\\>path\nPATH=C:\\DOS\n"
              "\nC:\\>ziziz +\n"
              "\nC:\\>d:\n\n")
        << r.screen();
    EXPECT_TRUE(r.shows("Volume in drive D is RAMDRIVE")) << r.screen();
    EXPECT_TRUE(r.shows("File not found")) << r.screen();
}

// The constructs a set-up diskette's AUTOEXEC.BAT needs, with the real
// programs: HWCHECK's exit code decides whether HWSETUP runs before
// PREPMENU, and the prompt follows with a line of help.
TEST(Boot, SetupDisketteFlowFollowsHwcheck) {
    const char* autoexec =
        "echo off\r\nprompt $p$g\r\nhwcheck\r\nif errorlevel 16 goto setup\r\nprepmenu\r\ngoto end\r\n"
        ":setup\r\nhwsetup\r\nprepmenu\r\n:end\r\necho Type HWSETUP or PREPMENU to run them again.\r\n";
    struct Case {
        const char* what;
        uint8_t diag;  // CMOS register 0x0E as the power-on test left it
        const char* script;
        bool restarts;
    } cases[] = {
        {"nothing to mend: PREPMENU, then the prompt", 0x00, "expect 3 27 \"System Preparation Menu\"\nEsc\n", false},
        // HWSETUP mends the flagged configuration and restarts the machine,
        // which abandons the batch file.
        {"a bad checksum: HWSETUP", 0x40, "expect 0 3 \"QEV Hardware System Setup Utility\"\nEsc\nSpace\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetupMachine sm;
        put(sm.a, "AUTOEXEC.BAT", autoexec);
        sm.tm.set_cmos(hw::CMOS_DIAG_STATUS, c.diag);
        auto r = boot(sm.tm.dir(), 'A', std::string("script:") + c.script);
        EXPECT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.restarted, c.restarts) << r.screen();
        if (!c.restarts) {
            std::string screen = r.lines();
            EXPECT_NE(screen.find("Type HWSETUP or PREPMENU to run them again.\n"), std::string::npos) << screen;
            EXPECT_EQ(screen.substr(screen.size() - 7), "\n\nA:\\>\n") << screen;
        }
        else
            EXPECT_TRUE(r.shows("Press any key to reboot the system.")) << r.screen();
    }
}

TEST(Config, SettingsDriversAndARamDriveThatCommandsUse) {
    SetupMachine sm;
    put(sm.a, "CONFIG.SYS", "files = 16\r\nbuffers=20\r\ndevice = ANSI.SYS\r\n  DEVICE=RAMDRIVE.SYS 512 /E\r\n");
    put(sm.a, "AUTOEXEC.BAT", "@echo off\r\ncopy a:\\setup\\config.org c:\\\r\ntype c:config.org\r\ndir c:\r\n");
    pc::DosConfig cfg;
    auto r = boot(sm.tm.dir(), 'A', "", nullptr, &cfg);
    EXPECT_TRUE(r.script_end);
    EXPECT_EQ(cfg.files, 16);
    EXPECT_EQ(cfg.buffers, 20);
    EXPECT_TRUE(cfg.ansi);
    ASSERT_EQ(cfg.ram_drives.size(), 1u);
    EXPECT_EQ(cfg.ram_drives[0].drive, 2);  // no DOS partition: the RAM drive is C:
    EXPECT_EQ(cfg.ram_drives[0].kb, 512u);
    EXPECT_TRUE(cfg.ram_drives[0].extended);
    EXPECT_EQ(r.lines(),
              "\nRAMDRIVE: RAM drive C: of 512 KB in extended memory\n"
              "    512-byte sectors, 1 sector(s) per cluster, 64 directory entries\n"
              "        1 File(s) copied\n"
              "files = 16\nbuffers = 20\n"
              "\n Volume in drive C is RAMDRIVE\n Directory of  C:\\\n\n"
              "CONFIG   ORG       26   3-01-90  12:00p\n"
              "        1 File(s)    518144 bytes free\n\nA>\n")
        << r.screen();
}

TEST(Config, AnsiSysReadsEscapeSequences) {
    SetupMachine sm;
    put(sm.a, "AUTOEXEC.BAT",
        "@echo off\r\necho \x1b[2J\x1b[5;10HHello\x1b[1;33;44m there\x1b[0m!\x1b[s\x1b[1;1Hx\x1b[u?\r\n"
        "prompt $e[7m$p$g$e[0m\r\n");
    put(sm.a, "CONFIG.SYS", "device=ansi.sys\r\n");
    auto r = boot(sm.tm.dir(), 'A', "");
    EXPECT_EQ(r.text(4, 9, 13), "Hello there!?") << r.screen();
    EXPECT_EQ(r.attr(4, 9), 0x07);
    EXPECT_TRUE(r.attrs_are(4, 14, 6, 0x1E)) << r.screen();
    EXPECT_EQ(r.attr(4, 20), 0x07);
    EXPECT_EQ(r.text(0, 0, 1), "x");
    EXPECT_EQ(r.text(6, 0, 4), "A:\\>") << r.screen();
    EXPECT_TRUE(r.attrs_are(6, 0, 4, 0x70));
    // Without the driver the escape character is shown as it is.
    put(sm.a, "CONFIG.SYS", "files=10\r\n");
    auto plain = boot(sm.tm.dir(), 'A', "");
    EXPECT_EQ(plain.ch(0, 0), 0x1B);
    EXPECT_EQ(plain.text(0, 1, 3), "[2J");
}

TEST(Config, LinesDosDoesNotKnowAreReportedAndTheStartGoesOn) {
    struct Case {
        const char* config;
        const char* messages;  // the screen before the prompt
        int files, buffers;
        size_t ram_drives;
        bool break_check = false;
        char lastdrive = 'E';
    } cases[] = {
        {"files=16\r\nfrobnicate = yes\r\n\r\nbuffers =  30\r\n", "Unrecognized command in CONFIG.SYS\n", 16, 30, 0},
        {"files=3\nbuffers=100\nfiles\n", "Unrecognized command in CONFIG.SYS\nUnrecognized command in CONFIG.SYS\n"
                                       "Unrecognized command in CONFIG.SYS\n", 8, 2, 0},
        {"rem DOS 3.30 knows no REM here\r\nbreak=on\r\nstacks=9,128\r\nlastdrive=z\r\n",
         "Unrecognized command in CONFIG.SYS\n", 8, 2, 0, true, 'Z'},
        {"BREAK OFF\r\n  LASTDRIVE = q  \r\n", "", 8, 2, 0, false, 'Q'},
        {"break=maybe\r\nlastdrive=zz\r\nlastdrive=1\r\n",
         "Unrecognized command in CONFIG.SYS\nUnrecognized command in CONFIG.SYS\nUnrecognized command in CONFIG.SYS\n",
         8, 2, 0},
        {"device=nothere.sys\r\ndevice=setup\\config.org\r\ndevice=\r\n",
         "Bad or missing NOTHERE.SYS\nDevice driver A:\\SETUP\\CONFIG.ORG not loaded: not one of this machine's drivers\n"
         "Unrecognized command in CONFIG.SYS\n", 8, 2, 0},
        {"device=ramdrive.sys 600\r\ndevice=ramdrive.sys 2048 /e\r\ndevice=ramdrive.sys 64 /A\r\n"
         "device=ramdrive.sys x\r\n",
         "RAMDRIVE: not enough base memory for 600 KB; RAM drive not installed\n"
         "RAMDRIVE: not enough extended memory for 2048 KB; RAM drive not installed\n"
         "RAMDRIVE: no expanded memory in this machine; RAM drive not installed\n"
         "RAMDRIVE: invalid parameter in A:\\RAMDRIVE.SYS; RAM drive not installed\n", 8, 2, 0},
        {"device=ramdrive.sys\r\ndevice=ramdrive.sys 16 512 16\r\n",
         "\nRAMDRIVE: RAM drive C: of 64 KB in base memory\n    512-byte sectors, 1 sector(s) per cluster, 64 directory entries\n"
         "\nRAMDRIVE: RAM drive D: of 16 KB in base memory\n    512-byte sectors, 1 sector(s) per cluster, 16 directory entries\n",
         8, 2, 2},
        {"files=20\x01\x02\xff\x00garbage", "CONFIG.SYS is not a text file; it is not used\n", 8, 2, 0},
    };
    SetupMachine sm;
    put(sm.a, "AUTOEXEC.BAT", "@echo off\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        put(sm.a, "CONFIG.SYS", c.config);
        pc::DosConfig cfg;
        auto r = boot(sm.tm.dir(), 'A', "", nullptr, &cfg);
        EXPECT_TRUE(r.script_end);
        EXPECT_EQ(r.lines(), std::string(c.messages) + "\nA>\n");
        EXPECT_EQ(cfg.files, c.files);
        EXPECT_EQ(cfg.buffers, c.buffers);
        EXPECT_EQ(cfg.ram_drives.size(), c.ram_drives);
        EXPECT_EQ(cfg.break_check, c.break_check);
        EXPECT_EQ(cfg.lastdrive, c.lastdrive);
    }
}

TEST(Boot, ADriveThatCannotStartDosSaysWhyAndWritesNothing) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* message;
    } cases[] = {
        {"no COMMAND.COM", nullptr, "Bad or missing Command Interpreter"},
        {"a root directory of garbage",
         [](std::vector<uint8_t>& img) {
             for (size_t i = 19 * 512; i < 33 * 512; ++i) img[i] = uint8_t(i * 7 + 13);
         },
         "Bad or missing Command Interpreter"},
        {"no FAT boot sector", [](std::vector<uint8_t>& img) { std::fill(img.begin(), img.begin() + 512, 0); },
         "Cannot start DOS from drive A:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetupMachine sm;
        if (!c.damage) {
            del(sm.a, "COMMAND.COM");
        } else {
            auto img = read_bytes(sm.a);
            c.damage(img);
            harness::write_bytes(sm.a, img);
        }
        auto before = read_bytes(sm.a);
        auto cmos = sm.tm.cmos();
        auto r = boot(sm.tm.dir(), 'A', "Enter,\"dir\",Enter");
        EXPECT_TRUE(r.script_end);
        EXPECT_TRUE(r.shows(c.message)) << r.screen();
        EXPECT_FALSE(r.shows("A>")) << r.screen();
        EXPECT_TRUE(read_bytes(sm.a) == before);
        EXPECT_TRUE(sm.tm.cmos() == cmos);
    }
    // A garbage CONFIG.SYS is not used, and the start goes on; nothing is
    // written.
    SetupMachine sm;
    std::string junk;
    for (int i = 0; i < 3000; ++i) junk.push_back(char(i * 31 + 7));
    put(sm.a, "CONFIG.SYS", junk);
    put(sm.a, "AUTOEXEC.BAT", "prompt $p$g\r\n");
    auto before = read_bytes(sm.a);
    auto r = boot(sm.tm.dir(), 'A', "");
    EXPECT_TRUE(r.shows("CONFIG.SYS is not a text file; it is not used")) << r.screen();
    EXPECT_TRUE(r.shows("A:\\>")) << r.screen();
    EXPECT_TRUE(read_bytes(sm.a) == before);
}

}  // namespace
