// The commands of the interpreter that work on the drives and files, and
// what they share.  Every command, these and the interpreter's own (batch
// language, environment: members of Shell), has one signature, that of
// Shell::Handler: the shell, the command line, its arguments; it returns
// the command's status.
#pragma once
#include <memory>
#include <string>

#include "pc/drives.h"
#include "pc/fat.h"
#include "pc/shell.h"

namespace pc::cmd {

// --- What the commands share (support.cpp) ----------------------------------
// A DOS path resolved against the current drive and directory.
struct Place {
    int drive = 0;
    std::string path;  // volume path, "" = root
    std::string dir() const;    // everything before the last component
    std::string leaf() const;   // the last component
    bool wild() const;          // the last component holds * or ?
};
// Resolves `text`; prints "Invalid drive specification" and returns false
// for a drive that does not exist.
bool resolve(Shell& sh, const std::string& text, Place& out);
// Mounts the volume of a drive; prints the reason and returns null when it
// cannot be read.
std::unique_ptr<fat::Volume> mount(Shell& sh, int drive);
// "A:\DIR\NAME" for messages.
std::string show_path(int drive, const std::string& path);
std::string join(const std::string& dir, const std::string& name);
// A Y/N question answered with a letter and Enter; true for Y.
bool ask_yes_no(Shell& sh, const std::string& question);
// " Volume in drive C is LABEL" (or "has no label") after a blank line.
void volume_line(Shell& sh, fat::Volume& vol, int drive);
// Waits for Enter (any other key is ignored); false at the end of input.
bool wait_enter(Shell& sh);

// --- The commands ------------------------------------------------------------
// file_commands.cpp
int dir(Shell& sh, const CommandLine& cl, const Arguments& a);
int vol(Shell& sh, const CommandLine& cl, const Arguments& a);
int type(Shell& sh, const CommandLine& cl, const Arguments& a);
int md(Shell& sh, const CommandLine& cl, const Arguments& a);
int rd(Shell& sh, const CommandLine& cl, const Arguments& a);
int cd(Shell& sh, const CommandLine& cl, const Arguments& a);
int ren(Shell& sh, const CommandLine& cl, const Arguments& a);
int copy(Shell& sh, const CommandLine& cl, const Arguments& a);
int del(Shell& sh, const CommandLine& cl, const Arguments& a);
// date_time.cpp
int date(Shell& sh, const CommandLine& cl, const Arguments& a);
int time(Shell& sh, const CommandLine& cl, const Arguments& a);
// format.cpp
int format(Shell& sh, const CommandLine& cl, const Arguments& a);
int diskcopy(Shell& sh, const CommandLine& cl, const Arguments& a);
// fdisk.cpp
int fdisk(Shell& sh, const CommandLine& cl, const Arguments& a);

}  // namespace pc::cmd
