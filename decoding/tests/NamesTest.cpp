// Names as bytes: how a name is shown to people.
#include <gtest/gtest.h>

#include <string>

#include "Utf8.h"

namespace {

// Each case pairs a name's raw bytes with the text ShownName must give; what labels the case in
// failure output.
struct ShownCase {
    const char* what;
    std::string bytes;
    std::string shown;
};

TEST(ShownNameTest, BytesOutsideUtf8AndControlCharactersAreWrittenOutVisibly) {
    // Valid UTF-8 passes unchanged, four-byte forms included. Each byte outside a valid sequence,
    // such as a truncated, overlong or surrogate form, becomes \xHH in uppercase hex. Tab, newline
    // and carriage return use C escapes; other control bytes and 0x7F use \xHH. Literals are split
    // after \xFF and \x01 so the next letter is not read as a hex digit.
    const ShownCase cases[] = {
        {"plain", "/tmp/live/pass.kss", "/tmp/live/pass.kss"},
        {"UTF-8 stays", "/tmp/caf\xC3\xA9.kss", "/tmp/caf\xC3\xA9.kss"},
        {"Latin-1 byte", "/tmp/live\xE9/x.kss", "/tmp/live\\xE9/x.kss"},
        {"0xFF", "a\xFF" "b", "a\\xFFb"},
        {"newline", "sta\ntion.kss", "sta\\ntion.kss"},
        {"tab", "sta\ttion.kss", "sta\\ttion.kss"},
        {"carriage return and other control bytes", "a\rb\x01" "c\x7F", "a\\rb\\x01c\\x7F"},
        {"a truncated sequence", "x\xC3", "x\\xC3"},
        {"an overlong form", "\xC0\xAF", "\\xC0\\xAF"},
        {"an encoded surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"four-byte character", "\xF0\x9F\x93\xA1", "\xF0\x9F\x93\xA1"},
        {"all of them", "sta\xE9\n\t\xFF.kss", "sta\\xE9\\n\\t\\xFF.kss"},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Module1::ShownName(c.bytes), c.shown);
    }
}

}  // namespace
