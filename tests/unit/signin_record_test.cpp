// The shared record: its rules, its JSON text and the strict reader of a
// stored secret.
#include "shared_signin/record.h"
#include "shared_signin/store.h"

#include <gtest/gtest.h>

namespace {

using namespace shared_signin;

// Sixteen characters is the shortest token the rule accepts, so taking one away from this value is
// enough to make a record invalid.
const std::string kToken16 = "abcdefghijklmnop";

TEST(SigninRecord, UserIdRule) {
    const struct {
        std::string user_id;
        bool valid;
    } cases[] = {
        {"u1", true},
        {"A-z_09", true},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"", false},
        {"u.1", false},  // a dot is a token character, not a user-id one
        {"u 1", false},
        {"u+1", false},
        {"\xC3\xA9", false},
        {std::string("u\0", 2), false},
    };
    // The token is valid in each case, so the id alone decides the result, and both functions must
    // agree on it. The lengths 64 and 65 sit on either side of the limit. The case with a NUL
    // passes its length by hand, because a plain literal would end there and test just "u".
    for (const auto& c : cases) {
        EXPECT_EQ(shared_record_new(c.user_id, kToken16).has_value(), c.valid) << c.user_id;
        EXPECT_EQ(is_valid_user_id(c.user_id), c.valid) << c.user_id;
    }
}

TEST(SigninRecord, RefreshTokenRule) {
    const struct {
        std::string token;
        bool valid;
    } cases[] = {
        {std::string(15, 'a'), false},
        {std::string(16, 'a'), true},
        {std::string(4096, 'a'), true},
        {std::string(4097, 'a'), false},
        {"AZaz09+-./=_~AZaz", true},
        {"abcdefghijklmno p", false},
        {"abcdefghijklmnop%", false},
        {"abcdefghijklmno\xC3\xA9", false},
        {"abcdefghijklmnop\n", false},
        {"abcdefghijklmnop\"", false},
    };
    // The id is valid throughout, so only the token counts. The limits are 16 and 4096, both
    // included. The texts with a wrong character are 17 bytes long, so it is that character and
    // not the length that gets them refused.
    for (const auto& c : cases) {
        EXPECT_EQ(shared_record_new("u1", c.token).has_value(), c.valid) << c.token.size();
    }
    // This helper judges characters and not length: ten good ones pass here, though
    // shared_record_new would refuse so short a token, and an empty string has no bad character.
    EXPECT_FALSE(has_bad_token_char("+-./=_~aZ9"));
    EXPECT_TRUE(has_bad_token_char("a b"));
    EXPECT_TRUE(has_bad_token_char("%"));
    EXPECT_TRUE(has_bad_token_char("\x80"));
    EXPECT_FALSE(has_bad_token_char(""));
}

TEST(SigninRecord, NewIsVersionOneStampedNow) {
    // The stamp can't be known in advance, so two clock readings bracket it. All three may fall in
    // the same millisecond, which is why the bounds below include equality.
    const SignedOutAt before = now_ms();
    const auto record = shared_record_new("u1", kToken16);
    const SignedOutAt after = now_ms();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->v, 1);
    EXPECT_EQ(record->user_id, "u1");
    EXPECT_EQ(record->refresh_token, kToken16);
    EXPECT_GE(record->updated_at, before);
    EXPECT_LE(record->updated_at, after);
}

TEST(SigninRecord, JsonIsCompactInFieldOrder) {
    const SharedRecord record{1, "u1", kToken16, 1735210000000};
    // The text is compared byte for byte, so a changed field order or an added space fails
    // although the JSON would mean the same.
    EXPECT_EQ(shared_record_to_json(record),
              R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":1735210000000})");
    // Built by hand, because shared_record_new stamps the current time and could not yield a
    // negative one.
    const SharedRecord negative{1, "u1", kToken16, -3};
    EXPECT_EQ(shared_record_to_json(negative),
              R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":-3})");
}

TEST(SigninRecord, RoundTrip) {
    // The token has 22 characters and takes in all the punctuation the rule allows, including "/",
    // which JSON also lets a writer escape; the plain form must come back either way.
    const auto record = shared_record_new("user_9", "tok/en+=~._-0123456789");
    ASSERT_TRUE(record);
    const auto read = shared_record_from_json(shared_record_to_json(*record));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->v, 1);
    EXPECT_EQ(read->user_id, record->user_id);
    EXPECT_EQ(read->refresh_token, record->refresh_token);
    EXPECT_EQ(read->updated_at, record->updated_at);
}

TEST(SigninRecordReader, AcceptedForms) {
    // updated_at may be absent and then reads as 0; the other three fields are required. An array
    // is taken by position: version, id, token and, if there is a fourth item, updated_at. Unknown
    // keys are skipped whatever they hold, and a name repeated inside such a value ("a" in
    // "extra") does no harm, while one repeated at the top level is refused in RejectedTexts.
    const struct {
        std::string text;
        std::int64_t updated_at;
    } cases[] = {
        {R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":5})", 5},
        {R"({"updated_at":5,"refresh_token":"abcdefghijklmnop","user_id":"u1","v":1})", 5},
        {" \t\r\n{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":\"abcdefghijklmnop\"} \n", 0},
        {R"({"extra":{"a":[1,{"b":null}],"a":2},"v":1,"n":null,"user_id":"u1","f":1.5,"refresh_token":"abcdefghijklmnop","t":true,"s":"x","l":[]})", 0},
        {R"({"v":1,"user_id":"u\u0031","refresh_token":"abcdefghijklmno\u0070"})", 0},  // escapes decoded first
        {R"({"\u0076":1,"user_id":"u1","refresh_token":"abcdefghijklmnop"})", 0},
        {R"([1,"u1","abcdefghijklmnop"])", 0},
        {R"([1,"u1","abcdefghijklmnop",-7])", -7},
        {R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":9223372036854775807})",
         9223372036854775807},
        {R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":-9223372036854775808})",
         std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) {
        const auto record = shared_record_from_json(c.text);
        ASSERT_TRUE(record) << c.text;
        EXPECT_EQ(record->user_id, "u1");
        EXPECT_EQ(record->refresh_token, kToken16);
        EXPECT_EQ(record->updated_at, c.updated_at) << c.text;
    }
}

TEST(SigninRecordReader, RejectedTexts) {
    // The version must be written as the integer 1, so 1.0 and 1e0 fail although they equal it. An
    // array needs three or four items, so two and five fail. A null updated_at is refused although
    // a missing one reads as 0, and 9223372036854775808, one past the largest 64-bit value, is
    // refused and not clamped. The NUL cases give their length by hand: 57 bytes of JSON, the NUL
    // and 7 letters make 65.
    const std::string rejected[] = {
        R"(["ignored"])",
        R"([1,"u1"])",
        R"([1,"u1","abcdefghijklmnop",5,6])",
        R"([1,"u1","abcdefghijklmnop",[5]])",
        R"([1,"u1",{"t":"abcdefghijklmnop"}])",
        R"({"v":2,"user_id":"u1","refresh_token":"abcdefghijklmnop"})",
        R"({"v":"1","user_id":"u1","refresh_token":"abcdefghijklmnop"})",
        R"({"v":1.0,"user_id":"u1","refresh_token":"abcdefghijklmnop"})",
        R"({"v":1e0,"user_id":"u1","refresh_token":"abcdefghijklmnop"})",
        R"({"v":256,"user_id":"u1","refresh_token":"abcdefghijklmnop"})",
        R"({"v":-1,"user_id":"u1","refresh_token":"abcdefghijklmnop"})",
        R"({"v":null,"user_id":"u1","refresh_token":"abcdefghijklmnop"})",
        R"({"v":true,"user_id":"u1","refresh_token":"abcdefghijklmnop"})",
        R"({"v":1,"user_id":"u1","user_id":"u2","refresh_token":"abcdefghijklmnop"})",
        R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","v":1})",
        R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","x":1,"x":2})",
        R"({"user_id":"u1","refresh_token":"abcdefghijklmnop"})",
        R"({"v":1,"refresh_token":"abcdefghijklmnop"})",
        R"({"v":1,"user_id":"u1"})",
        R"({"v":1,"user_id":1,"refresh_token":"abcdefghijklmnop"})",
        R"({"v":1,"user_id":["u1"],"refresh_token":"abcdefghijklmnop"})",
        R"({"v":1,"user_id":"u1","refresh_token":{"a":1}})",
        R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":1.5})",
        R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":1e3})",
        R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":"5"})",
        R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":null})",
        R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":9223372036854775808})",
        R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":-9223372036854775809})",
        R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop"}x)",
        R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop"}{})",
        R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop"},)",
        "\xEF\xBB\xBF{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":\"abcdefghijklmnop\"}",  // byte order mark
        "\f{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":\"abcdefghijklmnop\"}",            // form feed
        "{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":\"abcdefghijklmnop\"}\xC2\xA0",      // no-break space
        R"(/*c*/{"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop"})",
        R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop",})",
        R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmno"})",  // 15 characters
        R"({"v":1,"user_id":"u.1","refresh_token":"abcdefghijklmnop"})",
        R"({"v":1,"user_id":"","refresh_token":"abcdefghijklmnop"})",
        R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmno\u0020"})",
        R"("{\"v\":1}")",
        "1",
        "null",
        "",
        "   ",
        "not json",
        "{",
        // The JSON reader stops at a NUL; what follows must still count.
        std::string("{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":\"abcdefghijklmnop\"}\0garbage", 65),
        std::string("[1,\"u1\",\"abcdefghijklmnop\"]\0{", 29),
    };
    for (const auto& text : rejected) {
        EXPECT_FALSE(shared_record_from_json(text).has_value()) << text;
    }
}

}  // namespace
