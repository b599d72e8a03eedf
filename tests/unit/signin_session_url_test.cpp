// The session address: percent-encoding, the next-path sanitiser and the
// address built from both.
#include "shared_signin/session.h"
#include "shared_signin/text.h"

#include <gtest/gtest.h>

namespace {

using namespace shared_signin;

TEST(SigninPercentEncode, Table) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"a b/c~", "a%20b%2Fc~"},
        {"\xC3\xA9", "%C3%A9"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"?&=#%+", "%3F%26%3D%23%25%2B"},
        {std::string("\0\xFF", 2), "%00%FF"},
        {"", ""},
    };
    // Encoding goes byte by byte, so é gives two escapes, and hex digits are upper case. Letters,
    // digits and "-._~" pass unchanged.
    for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(SigninSanitizeNext, Table) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"https://app.example.org/app/brimlet?standalone=1&sv=1.0.0.12", "/app/brimlet?standalone=1&sv=1.0.0.12"},
        {"https://app.example.org", "/"},
        {"https://app.example.org?x=1", "/?x=1"},
        {"https://app.example.org#frag", "/#frag"},
        {"https://app.example.org:8443/p#f", "/p#f"},
        {"https://app.example.org//evil/x", "/evil/x"},
        {"https://app.example.org////evil", "/evil"},
        {"//evil/x", "/evil/x"},
        {"/", "/"},
        {"//", "/"},
        {"", "/"},
        {"   ", "/"},
        {"a/b", "/b"},
        {"ab", "/"},
        {"  /p?q \n", "/p?q"},
        {"\xE3\x80\x80/p\xC2\xA0", "/p"},
        {"x://y://z/w", "/z/w"},  // only the first "://" is dropped
        {"https://h/a://b", "/a://b"},
        {"?only", "/?only"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_next(c.in), c.out) << c.in;
}

// A browser drops tabs and newlines anywhere in an address and reads "\" as
// "/", so either could turn a local path into one on another host.
TEST(SigninSanitizeNext, NoHiddenSecondSlash) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"/\\evil.example/x", "/evil.example/x"},
        {"https://app.vorla.io/\\/evil", "/evil"},
        {"\\/evil", "/evil"},
        {"/\t/evil", "/evil"},
        {"/\n/./\n/", "/.//"},
        {"/\r\n\\evil", "/evil"},
        {"/p\tq\n?r", "/pq?r"},
        {"/a\\b", "/a\\b"},  // further on, it is only a path separator
    };
    // Tabs and newlines must go before leading slashes are merged: "/\n/./\n/" becomes "//.//" and
    // then "/.//". The other way round, the removal would bring a second slash up front.
    for (const auto& c : cases) EXPECT_EQ(sanitize_next(c.in), c.out) << c.in;
}

TEST(SigninSessionUrl, BuiltInStartAddress) {
    const std::string start = default_app_origin() + "/app/brimlet?standalone=1&sv=1.0.0.12";
    // sanitize_next must run before the encoding, since it looks for a plain "/" and not for %2F.
    const std::string url = session_url("T1 é", sanitize_next(start));
    EXPECT_EQ(url, default_app_origin() + "/api/sso/session?ticket=T1%20%C3%A9" +
                       "&next=%2Fapp%2Fbrimlet%3Fstandalone%3D1%26sv%3D1.0.0.12");
    // Because "&" and "=" inside next are encoded, sv stays part of next and does not become a
    // parameter of the session address.
    EXPECT_TRUE(url.ends_with("&next=%2Fapp%2Fbrimlet%3Fstandalone%3D1%26sv%3D1.0.0.12"));
}

TEST(SigninSessionUrl, OriginCanBeGiven) {
    // The third argument takes the place of the default origin and is given without a trailing
    // slash.
    EXPECT_EQ(session_url("t", "/", "https://other.example"),
              "https://other.example/api/sso/session?ticket=t&next=%2F");
}

TEST(SigninText, TrimAndUtf8) {
    EXPECT_EQ(trim_white_space(" \t\n\v\f\r x y \xC2\x85\xE2\x80\xA8\xE2\x80\xAF\xE3\x80\x80"), "x y");
    EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not White_Space
    // Trimming works on text that is not valid UTF-8: the lone byte stays and the space after it
    // goes.
    EXPECT_EQ(trim_white_space("\xFF "), "\xFF");
    EXPECT_EQ(trim_white_space(""), "");
    EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(is_valid_utf8("\xE2\x80"));          // truncated
}

}  // namespace
