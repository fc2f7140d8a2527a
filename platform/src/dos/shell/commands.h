// The commands of the interpreter that work on the drives and files, and
// what they share.  Every command, these and the interpreter's own (batch
// language, environment: members of Shell), has one signature, that of
// Shell::Handler: the shell, the command line, its arguments; it returns
// the command's status.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "pc/drives.h"
#include "pc/fat.h"
#include "pc/shell.h"

namespace pc::cmd {

// --- What the commands share (support.cpp) ----------------------------------
// DOS's answer to a drive letter the machine lacks (or a drive a command
// cannot take), one line.
inline constexpr const char* INVALID_DRIVE = "Invalid drive specification\r\n";

// A DOS path resolved against the current drive and directory.
struct Place {
    int drive = 0;
    std::string path;  // volume path, "" = root
    std::string dir() const;    // everything before the last component
    std::string leaf() const;   // the last component
    bool wild() const;          // the last component holds * or ?
};
// Resolves `text`; prints INVALID_DRIVE and returns false for a drive that
// does not exist.
bool resolve(Shell& sh, const std::string& text, Place& out);
// Mounts the volume of a drive; prints the reason and returns null when it
// cannot be read.
std::unique_ptr<fat::Volume> mount(Shell& sh, int drive);
// "A:\DIR\NAME" for messages.
std::string show_path(int drive, const std::string& path);
std::string join(const std::string& dir, const std::string& name);
// Whether a file entry's name can be looked up again: a valid 8.3 name in
// its own upper-case form, and not "." or ".." (those are directories'
// own entries; as a file's they are damage, as is a blank name).
bool usable_name(const fat::DirEntry& e);
// A damaged entry's name as stored, for a message ("\"NAME\"").
std::string raw_name(const fat::DirEntry& e);
// The files a name names in its directory `dir`: those a wildcard matches,
// all of a directory's, or the one file (`pattern` says whether it was
// more than a file).  Hidden, system and directory entries are not
// matched by a pattern; file entries of a pattern whose name cannot be a
// file's go to `damaged` (when given).
fat::FatError expand(fat::Volume& vol, const Place& p, std::string& dir, std::vector<fat::DirEntry>& files,
                     bool& pattern, std::vector<fat::DirEntry>* damaged = nullptr);
// A name from a pattern ("*.BAK" over "FOO.TXT" -> "FOO.BAK").
std::string apply_pattern(const std::string& name, const std::string& pattern);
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
int del(Shell& sh, const CommandLine& cl, const Arguments& a);
// copy.cpp
int copy(Shell& sh, const CommandLine& cl, const Arguments& a);
// date_time.cpp
int date(Shell& sh, const CommandLine& cl, const Arguments& a);
int time(Shell& sh, const CommandLine& cl, const Arguments& a);
// format.cpp
int format(Shell& sh, const CommandLine& cl, const Arguments& a);
int diskcopy(Shell& sh, const CommandLine& cl, const Arguments& a);
// fdisk.cpp
int fdisk(Shell& sh, const CommandLine& cl, const Arguments& a);

}  // namespace pc::cmd
