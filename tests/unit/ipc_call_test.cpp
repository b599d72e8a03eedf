// A call's JSON arguments read the way nlohmann's own reader reads them, with
// the framework's depth limit at the same place, whether simdjson or nlohmann
// did the reading.
#include "call_reference.h"
#include "ipc_call.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using call_reference::same;
using shell::json;

// Holds the reader of call arguments to a reference reader over a table of JSON texts, comparing
// values and errors alike. Each text goes through call_payload, which must agree with
// call_reference::read, and then through simdjson_alone, which shows whether simdjson managed
// without help. Texts marked Simdjson must be read there; those marked Either may be declined, but
// an answer that is given must still agree. Two more tests cover the reuse of a long string's
// buffer and the raw-bytes mode.
std::string nested(int depth, const std::string& inner) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        // Even levels open an array and odd ones an object, so nested(3, "1") gives [{"k":[1]}].
        open += i % 2 ? "{\"k\":" : "[";
        // Closers go in at the front, because the level opened last must close first.
        close.insert(0, i % 2 ? "}" : "]");
    }
    return open + inner + close;
}

// Empty when simdjson leaves the text to the other reader. It works on a copy, since the reader
// may take over the buffer it is given.
std::optional<json> simdjson_alone(const std::string& body) {
    std::string padded = body;
    // The reader needs this room behind the text. It is told the unpadded length, so the zeros do
    // not count as JSON.
    padded.resize(body.size() + shell::kCallPadding, '\0');
    return shell::read_arguments_simdjson(padded, body.size());
}

TEST(CallPayload, ReadsArgumentsAsNlohmannDoes) {
    // Long enough to stand for a bulk payload. The cases put it under "data", before and after a
    // duplicate key, inside a nested object and in arrays.
    const std::string big(100000, 'Q');
    enum Reader { Simdjson, Either };
    const std::pair<std::string, Reader> cases[] = {
        // Page calls as they come: simdjson reads them.
        {"{}", Simdjson}, {"[]", Simdjson}, {" {\n} \t", Simdjson}, {R"({"a":1,"a":2})", Simdjson},
        {R"({"b":[1,{"c":"d"},[]],"a":"\u00e9\ud83d\ude00"})", Either},
        {R"({"b":[1,{"c":"d"},[]],"a":"é😀\u00e9\n\"\\\/"})", Simdjson},
        {R"({"data":")" + big + "\"}", Simdjson},
        {R"({"data":")" + big + R"(","data":1})", Simdjson},
        {R"({"data":1,"data":")" + big + "\"}", Simdjson},
        {R"({"a":{"data":")" + big + R"("},"a":2})", Simdjson},
        {R"({"a":[")" + big + R"("]})", Simdjson}, {R"([")" + big + R"("])", Simdjson},
        {R"([{"data":")" + big + R"("}])", Simdjson}, {R"({"data":")" + big + R"(","b":[1,2]})", Simdjson},
        {R"({"k\u00e9y":1,"":null,"t":true,"f":false})", Simdjson},
        {R"({"n":[0,1,-1,1.5,-2.5e-3,1E2,1e-400,0.1,18446744073709551615,9223372036854775808,-9223372036854775808]})", Simdjson},
        {nested(10, "[1,2,{\"x\":[null]}]"), Simdjson},
        // Where simdjson and nlohmann part ways, nlohmann's answer stands.
        {"null", Either}, {"true", Either}, {"-0", Either}, {"1.5", Either}, {"\"s\"", Either},
        {"1e400", Either}, {"18446744073709551615", Either}, {"-9223372036854775808", Either},
        {"[-0]", Either}, {"[-0.0]", Either}, {"[-0e5]", Either}, {"[1e400]", Either}, {"[-1e400]", Either},
        {"[18446744073709551616]", Either}, {"[-9223372036854775809]", Either},
        {"[123456789012345678901234567890]", Either}, {"[4.9e-324]", Either}, {"[2.2250738585072011e-308]", Either},
        {"[0.1000000000000000055511151231257827021181583404541015625]", Either}, {"[123456789012345678.5]", Either},
        {"[1.000000000000000000001]", Either}, {"[12345678901234567890e-10]", Either},
        {"[0.30000000000000004,1.2345678901234567e-7,5e-324,1.7976931348623157e308]", Simdjson},
        {R"(["\ud800"])", Either}, {R"(["\udc00"])", Either}, {R"(["\ud800\u0041"])", Either},
        {R"(["\uDBFF\uDFFF"])", Either}, {R"({"\ud800":1})", Either}, {R"({"\ud800\u0041":1})", Either},
        {"\xef\xbb\xbf{}", Either},
        {"", Either}, {" ", Either}, {"{", Either}, {"[", Either}, {"{not json", Either}, {"{} {}", Either},
        {"[1,]", Either}, {R"({"a":1,})", Either}, {"[1,2", Either}, {R"({"a":1)", Either}, {R"({"a")", Either},
        {R"({"a":)", Either}, {"[[]", Either}, {"[]]", Either}, {"[1 2]", Either}, {R"({"a" 1})", Either},
        {"[nul]", Either}, {"[tru]", Either}, {"[falsey]", Either}, {"[1x]", Either}, {"[01]", Either},
        {"[1.]", Either}, {"[.5]", Either}, {"[+1]", Either}, {"[-]", Either}, {"[1e]", Either},
        {"\"\xff\"", Either}, {"[\"\xff\"]", Either}, {"[\"\xed\xa0\x80\"]", Either}, {"[\"\xc0\xaf\"]", Either},
        {"[\"\x01\"]", Either}, {"[\"\\x\"]", Either}, {"[\"\\u12\"]", Either}, {"[\"a\"]x", Either},
        {std::string("[\"a\"]\0", 5), Either}, {std::string("[\0]", 3), Either}, {"['a']", Either},
        {nested(64, "1"), Either}, {nested(512, "1"), Either}, {nested(513, "1"), Either},
        {nested(514, "1"), Either}, {nested(513, "[]"), Either}, {nested(514, "[]"), Either},
        {nested(513, "{}"), Either}, {nested(515, "{"), Either}, {nested(600, "1"), Either},
    };
    for (const auto& [body, reader] : cases) {
        // Cut to 60 bytes so that a failure does not print a body of 100,000.
        const std::string shown = body.substr(0, 60);
        const auto expected = call_reference::read(body);
        // With false the payload comes back as parsed JSON; with true it would be the raw string.
        const auto got = shell::call_payload(body, false);
        // Fatal on purpose: the lines below take the value or the error out of got, trusting that
        // it has the same one as expected.
        ASSERT_EQ(got.has_value(), expected.has_value()) << shown;
        if (expected) {
            EXPECT_TRUE(same(std::get<json>(*got), *expected)) << shown << " gave " << std::get<json>(*got).dump();
        } else {
            EXPECT_EQ(got.error(), expected.error()) << shown;
        }
        const auto alone = simdjson_alone(body);
        if (reader == Simdjson) {
            // A silent fallback would still give the right value, so only this check notices that
            // simdjson stopped reading such a text.
            EXPECT_TRUE(alone) << shown << ": simdjson left it to nlohmann";
        }
        // This covers the Either cases too: a text the reference refuses must not be accepted by
        // simdjson.
        if (alone) {
            EXPECT_TRUE(expected && same(*alone, *expected)) << shown << ": simdjson gave " << alone->dump();
        }
    }
}

TEST(CallPayload, ALongStringTakesTheBodyOver) {
    const std::string data(1 << 20, 'A');
    std::string body = R"({"data":")" + data + "\"}";
    const std::size_t size = body.size();
    body.reserve(size + shell::kCallPadding);
    body.resize(size + shell::kCallPadding, '\0');
    // Taken after the last resize, since growing the string could move its buffer.
    const char* buffer = body.data();
    auto got = shell::read_arguments_simdjson(body, size);
    ASSERT_TRUE(got);
    // A reference is needed here, because a copy would have an address of its own.
    const auto& text = (*got)["data"].get_ref<const std::string&>();
    EXPECT_EQ(text, data);
    // In the body the text began at byte 9, behind {"data":". Finding it at the buffer's first
    // byte shows that the allocation was kept and the text shifted to its front.
    EXPECT_EQ(text.data(), buffer);
}

TEST(CallPayload, BytesComeAsTheyCame) {
    // The length is given because the leading NUL would otherwise end the string at once. The four
    // bytes are neither JSON nor valid UTF-8.
    const std::string body("\0{x\xff", 4);
    auto got = shell::call_payload(body, true);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::get<std::string>(*got), body);
}

}  // namespace
