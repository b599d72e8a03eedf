// Conformance: every case of the Web Platform Tests' urltestdata.json.
//
// The data is a copy of the Web Platform Tests' urltestdata.json kept under
// tests/unit/data/wpt-url/ (VORLA_WPT_URL_DATA overrides its path).
// A case that does not pass must be listed, with its reason, in
// url/wpt-exceptions.txt; a listed case that passes fails too, so the list stays
// true.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "url/url.h"

namespace {

using nlohmann::json;

struct WptCase {
    // Position in the JSON array, with the comment strings counted: in ["note", {...}, {...}] the
    // cases are 1 and 2. It thus leads straight to the entry in the data file.
    std::size_t index;
    json data;
};

// GoogleTest finds this through argument-dependent lookup and prints the number instead of the
// whole JSON object.
void PrintTo(const WptCase& c, std::ostream* os) { *os << "case #" << c.index; }

// Problems are kept as text rather than thrown, because loading happens while GoogleTest is still
// building its list of tests; UrlWptData.Loads reports them later.
struct Loaded {
    std::string data_path;
    std::string error;  // non-empty when the data could not be read
    std::vector<WptCase> cases;
    std::map<std::pair<std::string, std::string>, std::string> exceptions;  // (input, base) -> reason
};

std::string data_path()
{
    // An empty variable counts as unset.
    if (const char* overridden = std::getenv("VORLA_WPT_URL_DATA"); overridden && *overridden)
        return overridden;
    return VORLA_SOURCE_DIR "/tests/unit/data/wpt-url/urltestdata.json";
}

// The page-side tests hand these strings to the URL constructor as USVStrings, where a lone surrogate becomes
// U+FFFD. nlohmann/json refuses lone surrogate escapes, so do that conversion on the raw text first.
std::string replace_lone_surrogate_escapes(const std::string& text)
{
    auto escape_at = [&](std::size_t i, unsigned& unit) {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u')
            return false;
        unit = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
            char c = text[k];
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
            unit = unit * 16 + digit;
        }
        return true;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
            out.append(text, i, 2);  // any other escape, including "\\"
            i += 2;
            continue;
        }
        unsigned unit = 0;
        if (!escape_at(i, unit)) {
            out += text[i++];
            continue;
        }
        unsigned next = 0;
        if (unit >= 0xD800 && unit <= 0xDBFF && escape_at(i + 6, next) && next >= 0xDC00 && next <= 0xDFFF) {
            out.append(text, i, 12);
            i += 12;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += "\\uFFFD";
            i += 6;
        } else {
            out.append(text, i, 6);
            i += 6;
        }
    }
    return out;
}

// Cases and exception entries both build their key here, so a missing base and a null base compare
// equal.
std::string base_key(const json& base) { return base.is_null() ? std::string("null") : base.get<std::string>(); }

Loaded load()
{
    Loaded loaded;
    loaded.data_path = data_path();
    std::ifstream file(loaded.data_path, std::ios::binary);
    if (!file) {
        loaded.error = "cannot open the URL test data at " + loaded.data_path
            + " (set VORLA_WPT_URL_DATA to its path)";
        return loaded;
    }
    std::stringstream text;
    text << file.rdbuf();
    // With exceptions turned off, a syntax error gives a discarded value, which the next check
    // turns into an error message.
    json data = json::parse(replace_lone_surrogate_escapes(text.str()), nullptr, false);
    if (data.is_discarded() || !data.is_array()) {
        loaded.error = "the URL test data at " + loaded.data_path + " is not a JSON array";
        return loaded;
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i].is_object())  // the strings in between are comments
            loaded.cases.push_back({i, data[i]});
    }
    if (loaded.cases.empty())
        loaded.error = "the URL test data at " + loaded.data_path + " holds no cases";

    const std::string exceptions_path = VORLA_SOURCE_DIR "/url/wpt-exceptions.txt";
    std::ifstream exceptions(exceptions_path);
    std::string line;
    // One JSON object per line; blank lines and lines starting with "#" are skipped. If the file
    // cannot be opened, the loop does not run and no exceptions are listed.
    while (std::getline(exceptions, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        json entry = json::parse(line, nullptr, false);
        // contains() is false for anything but an object, so a bare string or number is reported
        // as a bad line too.
        if (entry.is_discarded() || !entry.contains("input") || !entry.contains("base") || !entry.contains("reason")) {
            // Reading goes on after a bad line, and a later one replaces this message.
            loaded.error = "bad line in " + exceptions_path + ": " + line;
            continue;
        }
        loaded.exceptions[{entry["input"].get<std::string>(), base_key(entry["base"])}] =
            entry["reason"].get<std::string>();
    }
    return loaded;
}

const Loaded& loaded()
{
    // Loaded once on first use; the parameter list and the tests then share the same data.
    static const Loaded instance = load();
    return instance;
}

// What the page-side URL object's getters would return.
std::map<std::string, std::string> getters(const url::Url& u)
{
    // url::Url has no port when none is given or it is the scheme's default; the page-side getter
    // shows that as an empty string, and host then carries no colon.
    std::string port = u.port() ? std::to_string(*u.port()) : std::string{};
    return {
        {"href", u.href()},
        {"protocol", u.protocol()},
        {"username", u.username()},
        {"password", u.password()},
        {"host", u.hostname() + (port.empty() ? "" : ":" + port)},
        {"hostname", u.hostname()},
        {"port", port},
        {"pathname", u.pathname()},
        {"search", u.search()},
        {"hash", u.hash()},
        {"origin", u.origin()},
    };
}

// Empty when the case passes; otherwise what differed.
std::string run_case(const json& data)
{
    const auto input = data["input"].get<std::string>();
    // The conditional yields a temporary json in either case, and binding it to a const reference
    // keeps it alive to the end of the function.
    const json& base_json = data.contains("base") ? data["base"] : json(nullptr);
    const bool expect_failure = data.value("failure", false);

    std::optional<url::Url> base;
    if (!base_json.is_null()) {
        auto parsed_base = url::parse(base_json.get<std::string>());
        // A base that does not parse satisfies a case that expects failure.
        if (!parsed_base)
            return expect_failure ? std::string{} : "the base does not parse";
        // Moved into the outer optional so that the pointer passed to the next parse stays valid.
        base = std::move(*parsed_base);
    }
    auto result = url::parse(input, base ? &*base : nullptr);
    if (expect_failure)
        return result ? "parsed as " + result->href() + " but should fail" : std::string{};
    if (!result)
        return "failed to parse, expected " + data.value("href", std::string{});

    std::string differences;
    for (const auto& [field, actual] : getters(*result)) {
        // Only the fields a case lists are compared; one without "origin", for instance, is not
        // checked for it.
        if (!data.contains(field))
            continue;
        const auto expected = data[field].get<std::string>();
        if (actual != expected)
            differences += "  " + field + ": got " + json(actual).dump() + ", expected " + json(expected).dump() + "\n";
    }
    return differences;
}

class UrlWpt : public testing::TestWithParam<WptCase> {};

TEST_P(UrlWpt, Case)
{
    const json& data = GetParam().data;
    const auto input = data["input"].get<std::string>();
    const json base = data.contains("base") ? data["base"] : json(nullptr);
    const std::string where = "case #" + std::to_string(GetParam().index) + " input " + json(input).dump()
        + " base " + base.dump();

    const std::string differences = run_case(data);
    auto exception = loaded().exceptions.find({input, base_key(base)});
    // A listed case is skipped while it still differs and fails once it passes. GTEST_SKIP returns
    // by itself, so the return below serves the passing branch.
    if (exception != loaded().exceptions.end()) {
        if (differences.empty())
            ADD_FAILURE() << where << " passes but is listed in url/wpt-exceptions.txt; remove it from the list";
        else
            GTEST_SKIP() << where << " is a listed exception: " << exception->second;
        return;
    }
    if (!differences.empty())
        ADD_FAILURE() << where << "\n" << differences;
}

INSTANTIATE_TEST_SUITE_P(Data, UrlWpt, testing::ValuesIn(loaded().cases),
                         [](const testing::TestParamInfo<WptCase>& info) {
                             // The array position is unique, and so is the test name, as
                             // GoogleTest requires.
                             return "n" + std::to_string(info.param.index);
                         });
// With unreadable data there are no cases; this keeps GoogleTest from adding its own failure to
// the one from UrlWptData.Loads.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UrlWpt);

TEST(UrlWptData, Loads)
{
    ASSERT_TRUE(loaded().error.empty()) << loaded().error;
    std::cout << "URL test data: " << loaded().cases.size() << " cases from " << loaded().data_path << ", "
              << loaded().exceptions.size() << " listed exceptions\n";
}

// Catches entries left behind when the data changes, which no UrlWpt case would ever look up. If
// the data could not be read, the exceptions were not loaded either and the loop has nothing to
// check.
TEST(UrlWptData, EveryExceptionNamesACase)
{
    for (const auto& [key, reason] : loaded().exceptions) {
        bool found = false;
        for (const auto& c : loaded().cases) {
            const json base = c.data.contains("base") ? c.data["base"] : json(nullptr);
            if (c.data["input"].get<std::string>() == key.first && base_key(base) == key.second)
                found = true;
        }
        EXPECT_TRUE(found) << "url/wpt-exceptions.txt lists input " << json(key.first).dump() << " base "
                           << key.second << " which is not in the test data";
    }
}

}  // namespace
