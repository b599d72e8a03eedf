// Capability rules: which pages, in which windows, may call which commands.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// A command name as permission ids spell it: every "_" becomes "-"
// ("allow-" + kebab_case("vorla_kerrin_begin") is "allow-vorla-kerrin-begin").
std::string kebab_case(std::string_view command);

// A shell-style glob over labels: "*" matches any run, the empty one included.
class WindowGlob {
public:
    explicit WindowGlob(std::string pattern) : pattern_(std::move(pattern)) {}
    bool matches(std::string_view label) const;
    const std::string& pattern() const { return pattern_; }

private:
    std::string pattern_;
};

// An origin pattern in the URL Pattern sense, limited to what capabilities
// use: a literal scheme and a host in which "*" stands for any run of
// characters. Path, query and fragment match anything.
class OriginPattern {
public:
    static std::expected<OriginPattern, std::string> compile(std::string text);
    // `scheme` without the colon and `host` as a URL parser serialises them.
    bool matches(std::string_view scheme, std::string_view host) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::string scheme_;
    std::vector<std::string> host_parts_;  // the host split at each "*"
};

struct PermissionEntry {
    std::string identifier;
    std::vector<std::string> allow;  // command keys
    std::vector<std::string> deny;
};

struct PermissionManifest {
    std::optional<std::vector<std::string>> default_set;  // member permission ids
    std::map<std::string, PermissionEntry> permissions;
    std::map<std::string, std::vector<std::string>> sets;
};

// A capability as declared; resolved once into grants.
struct Capability {
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    bool local = true;
    std::vector<std::string> remote_origins;
    std::vector<std::string> permissions;  // "manifest:permission", "manifest:default" or a bare id of the app's own manifest
};

struct Caller {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Remote;
    std::string scheme;  // remote only
    std::string host;    // remote only
    std::string window_label;
    std::string webview_label;
};

struct CommandGrant {
    Caller::Kind kind = Caller::Kind::Local;
    std::optional<OriginPattern> origin;  // remote only
    std::vector<WindowGlob> windows;
    std::vector<WindowGlob> webviews;

    bool matches(const Caller& caller) const;
};

// The resolved, flat form the check reads at run time.
class Acl {
public:
    // The app's own manifest is named `app_manifest`; a bare permission id in a
    // capability refers to it.
    static std::expected<Acl, std::string> resolve(const std::map<std::string, PermissionManifest>& manifests,
                                                   const std::string& app_manifest,
                                                   const std::vector<Capability>& capabilities);

    // true when a grant allows the call and no deny grant refuses it.
    bool allows(std::string_view command, const Caller& caller) const;
    // Whether any manifest knows the command at all. The transport answers a
    // name that none knows with "Command {name} not found" before the check,
    // the same answer a known name with no handler gets.
    bool knows(std::string_view command) const;

    const std::map<std::string, std::vector<CommandGrant>, std::less<>>& allowed() const { return allow_; }

private:
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allow_;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> deny_;
    std::map<std::string, bool, std::less<>> known_;
};

}  // namespace shell
