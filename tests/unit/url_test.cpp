// The URL parser as the shell uses it: start address, host comparisons, hand-off
// of href(), and hostile input.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "url/url.h"

namespace {

constexpr std::string_view panel_address = "https://app.example.org/app/brimlet?standalone=1&sv=1.0.0.12";

struct Expected {
    std::string_view input;
    std::string_view href;
    std::string_view scheme;
    std::optional<std::string_view> host;
    std::optional<std::uint16_t> port;
};

// What the start-address rule and the permission decisions look at: scheme, host and port, after the
// normalisation a browser does, so a host that looks different but is the same compares equal and a host that
// merely contains the panel host does not.
TEST(Url, SchemeHostAndPortAsTheShellComparesThem)
{
    const Expected cases[] = {
        {panel_address, panel_address, "https", "app.example.org", std::nullopt},
        {"HTTPS://APP.Example.ORG/App/Brimlet", "https://app.example.org/App/Brimlet", "https", "app.example.org", {}},
        {"https://app.example.org:443/", "https://app.example.org/", "https", "app.example.org", {}},
        {"https://app.example.org:0443/", "https://app.example.org/", "https", "app.example.org", {}},
        {"https://app.example.org:8443/x", "https://app.example.org:8443/x", "https", "app.example.org", 8443},
        {"http://app.example.org:80/", "http://app.example.org/", "http", "app.example.org", {}},
        {"http://app.example.org:443/", "http://app.example.org:443/", "http", "app.example.org", 443},
        {"wss://app.example.org:443/", "wss://app.example.org/", "wss", "app.example.org", {}},
        {"https://app.example.org.", "https://app.example.org./", "https", "app.example.org.", {}},
        // Fullwidth letters and a soft hyphen map to the plain host.
        {"https://\xEF\xBC\xA1\xEF\xBC\xB0\xEF\xBC\xB0.example.org/", "https://app.example.org/", "https", "app.example.org", {}},
        {"https://app.exam\xC2\xADple.org/", "https://app.example.org/", "https", "app.example.org", {}},
        {" \thttps://app.exam\tple\n.org/ \n", "https://app.example.org/", "https", "app.example.org", {}},
        {"https://%61pp.example.org/", "https://app.example.org/", "https", "app.example.org", {}},
        // Credentials and look-alikes: the host is what follows the last "@", and a backslash ends it.
        {"https://app.example.org@evil.example/", "https://app.example.org@evil.example/", "https", "evil.example", {}},
        {"https://a@b@evil.example/", "https://a%40b@evil.example/", "https", "evil.example", {}},
        {"https://evil.example\\@app.example.org/", "https://evil.example/@app.example.org/", "https", "evil.example", {}},
        {"https://app.example.org.evil.example/", "https://app.example.org.evil.example/", "https", "app.example.org.evil.example", {}},
        {"https:app.example.org", "https://app.example.org/", "https", "app.example.org", {}},
        {"https:\\\\app.example.org\\x", "https://app.example.org/x", "https", "app.example.org", {}},
        // IDN to punycode.
        {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/", "https", "xn--bcher-kva.example", {}},
        {"https://\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/", "https://xn--r8jz45g.xn--zckzah/",
         "https", "xn--r8jz45g.xn--zckzah", {}},
        {"https://XN--BCHER-KVA.example/", "https://xn--bcher-kva.example/", "https", "xn--bcher-kva.example", {}},
        // Numbers are IPv4 addresses in every form.
        {"http://0x7f.1/", "http://127.0.0.1/", "http", "127.0.0.1", {}},
        {"http://2130706433/", "http://127.0.0.1/", "http", "127.0.0.1", {}},
        {"http://0177.0.0.01/", "http://127.0.0.1/", "http", "127.0.0.1", {}},
        {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/", "http", "[::1]", 8080},
        {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/", "http", "[::ffff:7f00:1]", {}},
        // No host at all.
        {"javascript:alert(1)", "javascript:alert(1)", "javascript", std::nullopt, {}},
        {"about:blank", "about:blank", "about", std::nullopt, {}},
        {"file:///tmp/x", "file:///tmp/x", "file", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        auto u = url::parse(c.input);
        ASSERT_TRUE(u.has_value());
        EXPECT_EQ(u->href(), c.href);
        EXPECT_EQ(u->scheme(), c.scheme);
        EXPECT_EQ(u->host(), c.host ? std::optional<std::string>(*c.host) : std::nullopt);
        EXPECT_EQ(u->port(), c.port);
        // The serialisation handed to another process reads back as the same URL.
        auto again = url::parse(u->href());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->href(), u->href());
    }
}

TEST(Url, PanelAddressGettersAndOrigin)
{
    auto u = url::parse(panel_address);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->protocol(), "https:");
    EXPECT_EQ(u->hostname(), "app.example.org");
    EXPECT_EQ(u->pathname(), "/app/brimlet");
    EXPECT_EQ(u->query(), "standalone=1&sv=1.0.0.12");
    EXPECT_EQ(u->search(), "?standalone=1&sv=1.0.0.12");
    EXPECT_EQ(u->fragment(), std::nullopt);
    EXPECT_EQ(u->hash(), "");
    EXPECT_EQ(u->origin(), "https://app.example.org");
    EXPECT_TRUE(u->is_special());
    EXPECT_FALSE(u->has_opaque_path());

    auto relative = url::parse("../api/sso/session?ticket=a b#top", &*u);
    ASSERT_TRUE(relative.has_value());
    EXPECT_EQ(relative->href(), "https://app.example.org/api/sso/session?ticket=a%20b#top");
}

TEST(Url, RejectsWhatIsNoURL)
{
    const std::string_view cases[] = {
        "",
        "app.example.org/app",  // no scheme and no base
        "https://",
        "https://app.example.org:65536/",
        "https://app.example.org:8o/",
        "https://app example.org/",
        "https://app.example.org%2F/",
        "https://[::1/",
        "https://1.2.3.256/",
        "https://xn--a.example/",
        "https://\xFF.example/",  // invalid UTF-8 becomes U+FFFD, which no host may hold
        "https://user@/",
    };
    for (auto input : cases) {
        SCOPED_TRACE(std::string(input));
        auto u = url::parse(input);
        ASSERT_FALSE(u.has_value()) << u->href();
        EXPECT_EQ(url::to_string(u.error()), "invalid URL");
    }
}

TEST(Url, InvalidUtf8BecomesReplacementCharacters)
{
    // Each maximal invalid subpart is one U+FFFD, percent-encoded as EF BF BD.
    auto u = url::parse("https://app.example.org/\xFF\xC3(\xE2\x82?\xF0\x9F\x98#\xED\xA0\x80");
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->pathname(), "/%EF%BF%BD%EF%BF%BD(%EF%BF%BD");
    EXPECT_EQ(u->query(), "%EF%BF%BD");
    EXPECT_EQ(u->fragment(), "%EF%BF%BD%EF%BF%BD%EF%BF%BD");
}

TEST(Url, ComponentEncodingOfANextPath)
{
    EXPECT_EQ(url::percent_encode("/app/brimlet?standalone=1&sv=1.0.0.12", url::EncodeSet::Component),
              "%2Fapp%2Fbrimlet%3Fstandalone%3D1%26sv%3D1.0.0.12");
    EXPECT_EQ(url::percent_encode("a b+\xC3\xBC", url::EncodeSet::Component), "a%20b%2B%C3%BC");
    EXPECT_EQ(url::percent_decode("%2Fapp%2fbrimlet%zz%4"), "/app/brimlet%zz%4");
}

// Large and repetitive input must come back (parsed or refused) in linear time; these would take seconds
// with a quadratic step.
TEST(Url, HugeAndRepetitiveInput)
{
    const std::string mebibyte(1 << 20, 'a');

    auto long_path = url::parse("https://app.example.org/" + mebibyte);
    ASSERT_TRUE(long_path.has_value());
    EXPECT_EQ(long_path->pathname().size(), mebibyte.size() + 1);

    EXPECT_TRUE(url::parse("https://" + mebibyte + "/").has_value());

    std::string idn_host;
    for (int i = 0; i < (1 << 19); ++i)
        idn_host += "\xC3\xBC";
    // ICU will not Punycode-encode a label of more than about a thousand code points.
    EXPECT_FALSE(url::parse("https://" + idn_host + "/").has_value());

    std::string dot_dots = "https://app.example.org/";
    for (int i = 0; i < 100000; ++i)
        dot_dots += "../";
    auto climbed = url::parse(dot_dots + "x");
    ASSERT_TRUE(climbed.has_value());
    EXPECT_EQ(climbed->href(), "https://app.example.org/x");

    std::string deep = "https://app.example.org/";
    for (int i = 0; i < 100000; ++i)
        deep += "a/";
    for (int i = 0; i < 100000; ++i)
        deep += "%2e%2E/";
    auto back_up = url::parse(deep);
    ASSERT_TRUE(back_up.has_value());
    EXPECT_EQ(back_up->pathname(), "/");

    auto base = url::parse(panel_address);
    ASSERT_TRUE(base.has_value());
    auto relative = url::parse(dot_dots.substr(std::string_view("https://app.example.org/").size()), &*base);
    ASSERT_TRUE(relative.has_value());
    EXPECT_EQ(relative->href(), "https://app.example.org/");

    // Every "@" but the first becomes "%40" in the username.
    auto at_signs = url::parse("https://" + std::string(1 << 20, '@') + "h/");
    ASSERT_TRUE(at_signs.has_value());
    EXPECT_EQ(at_signs->username().size(), 3 * ((1 << 20) - 1));
    EXPECT_EQ(at_signs->hostname(), "h");
    EXPECT_FALSE(url::parse("http://[" + std::string(1 << 20, ':') + "]/").has_value());
    EXPECT_TRUE(url::parse("sc:" + mebibyte + "#" + mebibyte).has_value());
    EXPECT_FALSE(url::parse(std::string(1 << 20, ' ')).has_value());
    EXPECT_FALSE(url::parse(std::string(1 << 20, '\xFF')).has_value());
}

}  // namespace
