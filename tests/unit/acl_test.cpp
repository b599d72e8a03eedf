// The capability rules as compiled into the context, and the matching rules
// they are made of.
#include "build_settings.h"
#include "context/context.h"
#include "framework/acl.h"

#include <gtest/gtest.h>

namespace {

using shell::Caller;

Caller remote(std::string host, std::string label = "main", std::string scheme = "https") {
    Caller c;
    c.kind = Caller::Kind::Remote;
    c.scheme = std::move(scheme);
    c.host = std::move(host);
    c.window_label = label;
    c.webview_label = label;
    return c;
}

Caller local(std::string label) {
    Caller c;
    c.kind = Caller::Kind::Local;
    c.window_label = label;
    c.webview_label = label;
    return c;
}

TEST(WindowGlob, MatchesShellStyle) {
    struct Case {
        const char* pattern;
        const char* label;
        bool match;
    } cases[] = {
        {"main", "main", true},          {"main", "main2", false},     {"main", "Main", false},
        {"vorla-battle-*", "vorla-battle-", true}, {"vorla-battle-*", "vorla-battle-7", true},
        {"vorla-battle-*", "vorla-battle", false}, {"private-*", "private-notes", true},
        {"private-*", "xprivate-notes", false},    {"*", "", true},   {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::WindowGlob(c.pattern).matches(c.label), c.match) << c.pattern << " " << c.label;
}

TEST(OriginPattern, StarStandsForAnyRunButTheBareDomainIsApart) {
    auto sub = shell::OriginPattern::compile("https://*.example.org");
    ASSERT_TRUE(sub);
    EXPECT_TRUE(sub->matches("https", "app.example.org"));
    EXPECT_TRUE(sub->matches("https", "deep.sub.example.org"));
    EXPECT_FALSE(sub->matches("https", "example.org"));
    EXPECT_FALSE(sub->matches("https", "evilexample.org"));
    EXPECT_FALSE(sub->matches("https", "app.example.org.evil.example"));
    EXPECT_FALSE(sub->matches("http", "app.example.org"));
    auto exact = shell::OriginPattern::compile("https://app.example.org");
    ASSERT_TRUE(exact);
    EXPECT_TRUE(exact->matches("https", "app.example.org"));
    EXPECT_FALSE(exact->matches("https", "xapp.example.org"));
    EXPECT_FALSE(shell::OriginPattern::compile("app.example.org"));
    EXPECT_FALSE(shell::OriginPattern::compile("https://"));
}

TEST(ContextAcl, EveryKeyHasTheFourGrantsInOrder) {
    const auto ctx = vorla::build_generated_context();
    const auto& allowed = ctx.app.acl.allowed();
    for (const auto& name : vorla::app_command_names()) {
        ASSERT_TRUE(allowed.contains(name)) << name;
    }
    EXPECT_EQ(vorla::app_command_names().size(), 26u);
    for (const auto& [key, grants] : allowed) {
        ASSERT_EQ(grants.size(), 4u) << key;
        EXPECT_EQ(grants[0].kind, Caller::Kind::Local);
        const std::string origins[] = {"https://" + std::string(test_settings::kPanelHost),
                                       "https://" + std::string(test_settings::kDataHost),
                                       "https://*." + std::string(test_settings::kPlatformDomain)};
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(grants[i + 1].origin) << key;
            EXPECT_EQ(grants[i + 1].origin->text(), origins[i]);
        }
        ASSERT_EQ(grants[0].windows.size(), 3u);
        EXPECT_EQ(grants[0].windows[1].pattern(), "vorla-battle-*");
        EXPECT_TRUE(grants[0].webviews.empty());
    }
    // The app manifest holds an allow and a deny permission per command.
    const auto& manifest = ctx.app.manifests.at(vorla::kAppManifest);
    EXPECT_EQ(manifest.permissions.size(), 52u);
    EXPECT_FALSE(manifest.default_set);
    EXPECT_EQ(manifest.permissions.at("allow-vorla-kerrin-begin").allow, std::vector<std::string>{"vorla_kerrin_begin"});
    EXPECT_EQ(manifest.permissions.at("deny-vorla-kerrin-begin").deny, std::vector<std::string>{"vorla_kerrin_begin"});
}

TEST(ContextAcl, DecidesByWindowLabelAndCallingPage) {
    const auto ctx = vorla::build_generated_context();
    const auto& acl = ctx.app.acl;
    const std::string panel(test_settings::kPanelHost), data(test_settings::kDataHost);
    const std::string domain(test_settings::kPlatformDomain);
    struct Case {
        Caller caller;
        bool allowed;
    } cases[] = {
        {local("main"), true},
        {remote(panel), true},
        {remote(data, "private-notes"), true},
        {remote(test_settings::kDeepHost, "vorla-battle-"), true},
        {remote(domain), false},
        {remote("foreign.example"), false},
        {remote(panel, "main", "http"), false},
        {remote(panel, "vorla-game"), false},
        {local("vorla-game"), false},
        {remote(""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller.host + " in " + c.caller.window_label);
        EXPECT_EQ(acl.allows("tts_speak", c.caller), c.allowed);
        EXPECT_EQ(acl.allows("shell:app|name", c.caller), c.allowed);
        EXPECT_FALSE(acl.allows("shell:window|close", c.caller));  // known but never granted
    }
    EXPECT_TRUE(acl.knows("shell:window|close"));
    EXPECT_TRUE(acl.knows("sulo_devtools"));
    EXPECT_FALSE(acl.knows("TTS_STOP"));
    EXPECT_FALSE(acl.knows("tts_stop "));
}

TEST(ContextIdentity, HoldsTheFixedValues) {
    const auto ctx = vorla::build_generated_context();
    EXPECT_EQ(ctx.app.product_name, "Vorla-brimlet");
    EXPECT_EQ(ctx.app.identifier, "io.vorla.desktop.brimlet");
    EXPECT_EQ(ctx.app.package_version.to_string(), "1.0.0");
    EXPECT_EQ(ctx.app.description, "Vorla desktop standalone \u2014 brimlet");
    EXPECT_EQ(ctx.app.description.size(), 36u);
    EXPECT_EQ(ctx.program_package_name, "vorla_brimlet");
    EXPECT_EQ(ctx.app.default_icon.pixels.size(), 4096u);
    EXPECT_EQ(ctx.app.pages.size(), 1u);
    EXPECT_TRUE(ctx.app.pages.contains("/index.html"));
    EXPECT_EQ(ctx.app.page_api_scripts.size(), 1u);
    EXPECT_FALSE(ctx.app.content_security_policy);
    EXPECT_FALSE(ctx.app.freeze_prototype);
}

}  // namespace
