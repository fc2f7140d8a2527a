// A machine's TOML text made plain ASCII before it is parsed: characters
// beyond ASCII in strings and quoted keys reach the values unchanged, in
// comments they are dropped, anywhere else they are refused naming the
// file and the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "pc/config.h"
#include "pc/events.h"

namespace {

std::string refusal(const std::string& text) {
    try {
        pc::toml_ascii(text, "machine.toml");
    } catch (const pc::MachineError& e) {
        return e.what();
    }
    return "";
}

TEST(TomlText, StringsKeepTheirCharactersAndTheParserSeesOnlyAscii) {
    const std::string text =
        "\xEF\xBB\xBF# caf\xC3\xA9 \xE2\x82\xAC\n"
        "[shelf]\n"
        "dirs = ['/home/\xC3\xA9l\xC3\xA8ve\\d\"x', \"/mnt/\xF0\x9F\x92\xBE\"]\n"
        "images = [\"\"\"disk \xC3\xA9.img\"\"\", '''a\\b \xC3\xA9''']\n";
    const std::string ascii = pc::toml_ascii(text, "machine.toml");
    for (char c : ascii) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << ascii;
    EXPECT_EQ(std::count(ascii.begin(), ascii.end(), '\n'), 4);
    pc::MachineConfig cfg = pc::parse_machine_config(text, "machine.toml");
    auto shelf = cfg.section("shelf");
    ASSERT_TRUE(shelf);
    const toml::array* dirs = cfg.table["shelf"]["dirs"].as_array();
    ASSERT_TRUE(dirs && dirs->size() == 2);
    EXPECT_EQ(dirs->get(0)->value_or(std::string()), "/home/\xC3\xA9l\xC3\xA8ve\\d\"x");
    EXPECT_EQ(dirs->get(1)->value_or(std::string()), "/mnt/\xF0\x9F\x92\xBE");
    const toml::array* images = cfg.table["shelf"]["images"].as_array();
    ASSERT_TRUE(images && images->size() == 2);
    EXPECT_EQ(images->get(0)->value_or(std::string()), "disk \xC3\xA9.img");
    EXPECT_EQ(images->get(1)->value_or(std::string()), "a\\b \xC3\xA9");
}

TEST(TomlText, BeyondAsciiOutsideStringsAndBrokenTextAreRefusedByLine) {
    struct Case {
        const char* what;
        std::string text;
        const char* refusal;
    } cases[] = {
        {"a bare key", "[board]\n\xC3\xA9 = 1\n", "machine.toml:2: a character beyond ASCII outside a string or comment"},
        {"between tokens", "a = 1\xC2\xA0\n", "machine.toml:1: a character beyond ASCII outside a string or comment"},
        {"after a backslash", "a = \"x\\\xC3\xA9\"\n", "machine.toml:1: a character beyond ASCII after a backslash"},
        {"a broken sequence", "a = \"\xC3(\"\n", "machine.toml:1: text that is not UTF-8"},
        {"an encoded surrogate", "\n\n# \xED\xA0\x80\n", "machine.toml:3: text that is not UTF-8"},
        {"a cut sequence at the end", "a = \"\xE2\x82", "machine.toml:1: text that is not UTF-8"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.text).rfind(c.refusal, 0), 0u) << c.what << ": " << refusal(c.text);
    // A quoted key keeps its characters too, and is then an unknown key.
    try {
        pc::parse_machine_config("[board]\n\"\xC3\xA9\" = 1\n", "machine.toml");
        ADD_FAILURE() << "an unknown key was taken";
    } catch (const pc::MachineError& e) {
        EXPECT_NE(std::string(e.what()).find("machine.toml:2"), std::string::npos) << e.what();
    }
}

}  // namespace

namespace {

// Headers the TOML parser takes on trust: without the check it aborts (or,
// built without assertions, reads on as if the name were there).
TEST(TomlText, TableHeadersWithoutANameAreRefusedAndArraysOfArraysAreNot) {
    struct Case {
        const char* text;
        const char* refusal;  // "" when the text passes
    } cases[] = {
        {"[[[1]]]\n", "machine.toml:1: a table header without a name"},
        {"[[[]]\n", "machine.toml:1: a table header without a name"},
        {"[board]\nid = 1\n[[=\n", "machine.toml:3: a table header without a name"},
        {"[=\n", "machine.toml:1: a table header without a name"},
        {"  [ .a]\n", "machine.toml:1: a table header without a name"},
        {"[\n", "machine.toml:1: a table header without a name"},
        {"[board]\n[[ \"q\" ]]\n[ 'x'.y ]\n", ""},
        {"a = [\n  [1, 2],\n  [[3]],\n]\n", ""},
        {"a = \"[[[\"\n# [[[\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.refusal) << c.text;
    // Through the machine file's reader too: a message, not an abort.
    EXPECT_THROW(pc::parse_machine_config("[[[1]]]\n", "machine.toml"), pc::MachineError);
}

}  // namespace

// The machine files as the project writes them are read without the general
// parser; the table must be the one that parser makes, anything unusual is
// left to it, and the messages name the same lines either way.
#include "core/disk_config.h"
#include "core/plain_toml.h"
#include "pc/new_machine.h"

namespace {

TEST(PlainToml, TheQuickReaderMakesTheGeneralParsersTable) {
    pc::NewOptions two;
    two.hd0 = 40;
    two.hd1 = 33;
    const std::string written_by_new = pc::disk_config_toml(two) + pc::shelf_config_toml(two);
    const std::string texts[] = {
        written_by_new,
        "# The hardware\n\n[board]\nid = 1\ncpu = \"80386\"\nfpu = false\nlow_speed = true\n",
        "[ports]\nserial = [0x3F8, 0x2F8]\nparallel = []\n",
        "[ports]\nserial = [ 1016 ,760, ]   # trailing comma\n",
        "[disk.hd0]\ntype = 40\ndefects = [[12, 3], [0, 0]]\n[disk.hd1]\ntype = -0\n",
        "  [video]\n  adapter=\"mda\"\nmode = +7 # seven\n",
        "[shelf]\ndirs = [\"a b\", \"#not a comment\", \"\"]\nimages = [true, 1, \"x\"]\n",
        "top = 123456789012345678\n[a.b.c]\nx = 0xFFFFFFFFFFFFFFF\n[a.d]\n",
        "",
        "\n\n# only comments\n   \n",
    };
    for (const std::string& t : texts) {
        const std::optional<toml::table> quick = pc::read_plain_toml(t);
        ASSERT_TRUE(quick) << t;
        EXPECT_EQ(*quick, toml::parse(t)) << t;
    }
}

TEST(PlainToml, AnythingUnusualIsLeftToTheGeneralParser) {
    const char* const texts[] = {
        "[board]\nid = 1\nid = 2\n",           // a key twice
        "[board]\n[board]\n",                  // a table twice
        "[disk.hd0]\n[disk]\n",                // a table after its sub-table (valid TOML)
        "a = 1\n[a.b]\n",                      // a value taken for a table
        "[[board]]\n",                         // an array of tables
        "[ board ]\n",                         // blanks in a header
        "[board] x\n",                         // something after a header
        "a.b = 1\n",                           // a dotted key
        "\"a\" = 1\n",                         // a quoted key
        "a = 'x'\n",                           // a literal string
        "a = \"x\\ty\"\n",                     // an escape
        "a = \"\"\"x\"\"\"\n",                 // a multi-line string
        "a = \"x\n",                           // an open string
        "a = 007\n",                           // leading zeros
        "a = 1_000\n",                         // underscores
        "a = 0X10\n",                          // an upper-case prefix
        "a = 0o17\n",                          // octal
        "a = 0x1234567890ABCDEF0\n",           // beyond 64 bits
        "a = 1234567890123456789\n",           // 19 digits
        "a = -99999999999999999999999\n",      // digits beyond 64 bits
        "a = 1.5\n",                           // a float
        "a = 1979-05-27\n",                    // a date
        "a = inf\n",                           // not a number
        "a = True\n",                          // not a boolean
        "a = [1 2]\n",                         // no comma
        "a = [,]\n",                           // a comma alone
        "a = [\n1]\n",                         // an array over lines
        "a = {b = 1}\n",                       // an inline table
        "a = 1,\n",                            // something after the value
        "a =\n",                               // no value
        "a = 1\r\n",                           // CR LF
        "a = 1\t# tab\n",                      // a tab
        "\xEF\xBB\xBF" "a = 1\n",              // a byte order mark
        "a = \"\xC3\xA9\"\n",                  // beyond ASCII
        "a = [[[[[[1]]]]]]\n",                 // arrays nested deeper than the files have
    };
    for (const char* t : texts) EXPECT_FALSE(pc::read_plain_toml(t)) << t;
}

// The message of a machine.toml, read quickly or (with a tab in a comment
// line added at its end) by the general parser.
std::string message(const std::string& text, bool general) {
    const std::string t = general ? text + "#\t\n" : text;
    EXPECT_EQ(bool(pc::read_plain_toml(t)), !general);
    try {
        pc::MachineConfig cfg = pc::parse_machine_config(t, "m/machine.toml");
        for (int u = 0; u < 2; ++u) pc::fixed_disk_config(cfg, "m", u);
        for (int d = 0; d < 2; ++d) pc::diskette_config(cfg, d);
        pc::shelf_config(cfg);
    } catch (const pc::MachineError& e) {
        return e.what();
    }
    return "";
}

TEST(PlainToml, MessagesNameTheSameLinesEitherWay) {
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"[board]\ncpu = \"80386\"\n\nid = 9\n", "m/machine.toml:4: key 'board.id': expected an integer 0-7"},
        {"[board]\nid = 1\n[video]\nmode = 7\n", "m/machine.toml:4: key 'video.mode': mode 7 needs"},
        {"# x\n[memory]\nbase_kb = 640\nbogus = 1\n", "m/machine.toml:4: key 'memory.bogus': unknown key"},
        {"\n[nosuch]\nx = 1\n", "m/machine.toml:2: table [nosuch]: unknown table"},
        {"top = 1\n", "m/machine.toml:1: key 'top': unknown key"},
        {"[ports]\nserial = [1, 2, 3, 4, 5]\n", "m/machine.toml:2: key 'ports.serial': at most 4 serial ports"},
        {"\n\n[disk.hd0]\nimage = \"hd0.img\"\n", "m/machine.toml:3: key 'disk.hd0.type':"},
        {"[disk.hd1]\ntype = 40\n\n\nimage = 5\n", "m/machine.toml:5: key 'disk.hd1.image':"},
        {"[diskette.b]\n\ntype = 9\n", "m/machine.toml:3: key 'diskette.b.type':"},
        {"[shelf]\ndirs = [1]\n", "m/machine.toml:2: key 'shelf.dirs':"},
    };
    for (const auto& c : cases) {
        const std::string quick = message(c.text, false);
        EXPECT_EQ(quick.rfind(c.message, 0), 0u) << c.text << "\n" << quick;
        EXPECT_EQ(quick, message(c.text, true)) << c.text;
    }
}

}  // namespace
