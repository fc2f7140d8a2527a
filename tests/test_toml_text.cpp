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
