// A call's JSON arguments read the way nlohmann's own reader reads them, with
// the framework's depth limit at the same place.
#include "ipc_call.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using shell::json;

// nlohmann's DOM reader with the limit as a parse callback: the reference.
std::expected<json, std::string> reference(const std::string& body) {
    bool too_deep = false;
    json parsed = json::parse(
        body,
        [&too_deep](int depth, json::parse_event_t, json&) {
            if (depth > 512) too_deep = true;
            return !too_deep;
        },
        false);
    if (too_deep) return std::unexpected("invalid call: the arguments nest too deeply");
    if (parsed.is_discarded()) return std::unexpected("invalid call: the arguments are not JSON");
    return parsed;
}

std::string nested(int depth, const std::string& inner) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += i % 2 ? "{\"k\":" : "[";
        close.insert(0, i % 2 ? "}" : "]");
    }
    return open + inner + close;
}

TEST(CallPayload, ReadsArgumentsAsNlohmannDoes) {
    const std::string cases[] = {
        "{}", "[]", "null", "true", "-0", "1e400", "18446744073709551615", "-9223372036854775808", "1.5",
        R"({"a":1,"a":2})", R"({"b":[1,{"c":"d"},[]],"a":"\u00e9\ud83d\ude00"})", R"({"data":")" + std::string(100000, 'Q') + "\"}",
        "", " ", "{", "{not json", "{} {}", "[1,]", R"({"a":1,})", "\"\xff\"", "[\"a\"]x",
        nested(512, "1"), nested(513, "1"), nested(514, "1"), nested(513, "[]"), nested(514, "[]"), nested(513, "{}"),
        nested(515, "{"), nested(600, "1"), nested(10, "[1,2,{\"x\":[null]}]"),
    };
    for (const auto& body : cases) {
        const auto expected = reference(body);
        const auto got = shell::call_payload(body, false);
        const std::string shown = body.substr(0, 60);
        ASSERT_EQ(got.has_value(), expected.has_value()) << shown;
        if (expected) {
            EXPECT_EQ(std::get<json>(*got), *expected) << shown;
        } else {
            EXPECT_EQ(got.error(), expected.error()) << shown;
        }
    }
}

TEST(CallPayload, BytesComeAsTheyCame) {
    const std::string body("\0{x\xff", 4);
    auto got = shell::call_payload(body, true);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::get<std::string>(*got), body);
}

}  // namespace
