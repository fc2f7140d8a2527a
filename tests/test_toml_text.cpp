// The check of a machine's TOML text before it is parsed: characters beyond
// ASCII are taken in comments and value strings only, each refusal names
// the file and the line.
#include <gtest/gtest.h>

#include <string>

#include "pc/config.h"
#include "pc/events.h"

namespace {

TEST(TomlText, BeyondAsciiOnlyInCommentsAndValueStrings) {
    struct Case {
        const char* what;
        std::string text;
        const char* refusal;  // empty: taken
    } cases[] = {
        {"a comment", "# caf\xC3\xA9\n[board]\nid = 1\n", ""},
        {"a value string", "[disk.hd0]\nimage = \"d\xC3\xA9.img\"\n", ""},
        {"a literal value string and an array", "[shelf]\ndirs = ['/home/\xC3\xA9', \"x\"]\n", ""},
        {"a byte order mark", "\xEF\xBB\xBF[board]\nid = 1\n", ""},
        {"a multi-line value string", "a = \"\"\"one\n\xC3\xA9 two\"\"\"\n", ""},
        {"a bare key", "[board]\n\xC3\xA9 = 1\n", "machine.toml:2: a character beyond ASCII outside a string or comment"},
        {"a quoted key", "[board]\n\"\xC3\xA9\" = 1\n", "machine.toml:2: a character beyond ASCII in a key"},
        {"a quoted table name", "[\"\xEF\xBB\xAF\"]\n", "machine.toml:1: a character beyond ASCII in a key"},
        {"a key inside an inline table", "a = { \"\xC3\xA9\" = 1 }\n", "machine.toml:1: a character beyond ASCII in a key"},
        {"after a line-ending backslash", "a = \"\"\"x \\\n   \xC3\xA9\"\"\"\n",
         "machine.toml:2: a character beyond ASCII after a backslash"},
        {"between tokens", "a = 1\xC2\xA0\n", "machine.toml:1: a character beyond ASCII outside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string got;
        try {
            pc::check_toml_text(c.text, "machine.toml");
        } catch (const pc::MachineError& e) {
            got = e.what();
        }
        if (*c.refusal)
            EXPECT_EQ(got.rfind(c.refusal, 0), 0u) << got;
        else
            EXPECT_EQ(got, "");
    }
}

}  // namespace
