/*
 * Turns declared capabilities into flat per-command grant lists, then answers from those lists
 * whether a caller may run a command. Acl::resolve does the expansion once: it follows permission
 * references through the manifests, compiles origin patterns and files the same grants under each
 * allowed and denied command. Any bad reference or origin makes the whole resolve fail, so no
 * partly filled Acl comes out. At run time Acl::allows looks a command up and tries its grants,
 * which rest on the two text matchers here, one for labels and one for hosts.
 */
#include "framework/acl.h"

#include <set>

namespace shell {

namespace {

// Glob match with "*" only, iterative with one backtrack point, so it stays
// linear-ish on long labels.
bool glob_match(std::string_view pattern, std::string_view text) {
    // star is the last "*" seen and mark the text position its run currently ends at. On a
    // mismatch the run grows by one character and matching restarts after the star. For "a*bc" on
    // "abbc", the "c" fails against the second "b", mark goes from 1 to 2, and the retry then
    // matches to the end.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Gives one part more than there are stars, so the result is never empty and callers may use
// front() and back(). "*.vorla.test" gives "" and ".vorla.test"; the empty parts must stay, since
// they mark an unanchored end.
std::vector<std::string> split_at_stars(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto star = text.find('*', start);
        parts.emplace_back(text.substr(start, star - start));
        if (star == std::string_view::npos) break;
        start = star + 1;
    }
    return parts;
}

// Upper case is refused because matching compares bytes with a host already serialised. With "/"
// refused too, a pattern carrying a path does not compile.
bool host_char_ok(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '*' || c == '[' ||
           c == ']' || c == ':';
}

}  // namespace

// The mapping cannot be reversed: "a_b" and "a-b" give the same id.
std::string kebab_case(std::string_view command) {
    std::string id(command);
    for (auto& c : id) {
        if (c == '_') c = '-';
    }
    return id;
}

bool WindowGlob::matches(std::string_view label) const { return glob_match(pattern_, label); }

std::expected<OriginPattern, std::string> OriginPattern::compile(std::string text) {
    auto sep = text.find("://");
    if (sep == std::string::npos || sep == 0) return std::unexpected("origin pattern without scheme: " + text);
    OriginPattern pattern;
    pattern.scheme_ = text.substr(0, sep);
    std::string host = text.substr(sep + 3);
    // Only one trailing slash is forgiven; a second one fails the character check below.
    if (!host.empty() && host.back() == '/') host.pop_back();
    if (host.empty()) return std::unexpected("origin pattern without host: " + text);
    for (char c : host) {
        if (!host_char_ok(c)) return std::unexpected("origin pattern with a bad host: " + text);
    }
    pattern.host_parts_ = split_at_stars(host);
    // Moved last, because the error returns above still quote text.
    pattern.text_ = std::move(text);
    return pattern;
}

bool OriginPattern::matches(std::string_view scheme, std::string_view host) const {
    if (scheme != scheme_) return false;
    // Literal parts must appear in order; the first is anchored at the
    // start and the last at the end.
    if (host_parts_.size() == 1) return host == host_parts_[0];
    const auto& first = host_parts_.front();
    const auto& last = host_parts_.back();
    // Keeps the two anchored parts from overlapping: "ab*ba" needs four characters, so "aba" fails
    // although it starts and ends correctly. Likewise "*.x.test" does not match the bare "x.test".
    // It also ensures pos starts no later than end.
    if (host.size() < first.size() + last.size()) return false;
    if (!host.starts_with(first) || !host.ends_with(last)) return false;
    std::size_t pos = first.size();
    const std::size_t end = host.size() - last.size();
    for (std::size_t i = 1; i + 1 < host_parts_.size(); ++i) {
        // Taking the leftmost place for each middle part leaves the most room for the rest, so no
        // backtracking is needed. The search stops at end, which keeps the last part's characters
        // out of reach.
        auto found = host.substr(0, end).find(host_parts_[i], pos);
        if (found == std::string_view::npos) return false;
        pos = found + host_parts_[i].size();
    }
    return true;
}

// A matching window label or a matching webview label is enough; with both lists empty the grant
// matches nobody. A remote grant without an origin matches nobody either.
bool CommandGrant::matches(const Caller& caller) const {
    if (caller.kind != kind) return false;
    if (kind == Caller::Kind::Remote && !(origin && origin->matches(caller.scheme, caller.host))) return false;
    for (const auto& w : windows) {
        if (w.matches(caller.window_label)) return true;
    }
    for (const auto& w : webviews) {
        if (w.matches(caller.webview_label)) return true;
    }
    return false;
}

namespace {

// Holds references to the arguments of Acl::resolve, so it must not outlive that call. visiting
// contains the references on the current path of the recursion.
struct Resolver {
    const std::map<std::string, PermissionManifest>& manifests;
    const std::string& app_manifest;
    std::set<std::string> visiting;

    // Collects the allowed and denied commands of one permission reference.
    std::expected<void, std::string> collect(const std::string& reference, std::vector<std::string>& allow,
                                             std::vector<std::string>& deny) {
        std::string manifest_name = app_manifest, id = reference;
        // Splits at the first colon only: "a:b:c" means id "b:c" in manifest "a".
        if (auto colon = reference.find(':'); colon != std::string::npos) {
            manifest_name = reference.substr(0, colon);
            id = reference.substr(colon + 1);
        }
        auto m = manifests.find(manifest_name);
        if (m == manifests.end()) return std::unexpected("unknown permission manifest: " + manifest_name);
        // The check compares spellings. If set "s" of the app's manifest "app" lists itself, a
        // bare "s" leads to "app:s", and the cycle is reported when "app:s" comes up again.
        if (!visiting.insert(reference).second) return std::unexpected("permission cycle at " + reference);
        const PermissionManifest& manifest = m->second;
        std::expected<void, std::string> result;
        auto members = [&](const std::vector<std::string>& ids) -> std::expected<void, std::string> {
            for (const auto& member : ids) {
                // Members name permissions of the same manifest unless qualified.
                std::string qualified = member.find(':') == std::string::npos ? manifest_name + ":" + member : member;
                if (auto r = collect(qualified, allow, deny); !r) return r;
            }
            return {};
        };
        // The order decides when names clash: "default" is always the default set, and a
        // permission hides a set of the same id.
        if (id == "default") {
            if (!manifest.default_set) result = std::unexpected("manifest " + manifest_name + " has no default set");
            else result = members(*manifest.default_set);
        } else if (auto p = manifest.permissions.find(id); p != manifest.permissions.end()) {
            allow.insert(allow.end(), p->second.allow.begin(), p->second.allow.end());
            deny.insert(deny.end(), p->second.deny.begin(), p->second.deny.end());
        } else if (auto s = manifest.sets.find(id); s != manifest.sets.end()) {
            result = members(s->second);
        } else {
            result = std::unexpected("unknown permission: " + reference);
        }
        // Leaving the path here lets two sets share a member without it counting as a cycle. The
        // shared commands are then collected twice, which Acl::resolve evens out.
        visiting.erase(reference);
        return result;
    }
};

}  // namespace

std::expected<Acl, std::string> Acl::resolve(const std::map<std::string, PermissionManifest>& manifests,
                                             const std::string& app_manifest,
                                             const std::vector<Capability>& capabilities) {
    Acl acl;
    // Covers every manifest, whether or not a capability uses it, so a command nobody is granted
    // is still known.
    for (const auto& [name, manifest] : manifests) {
        for (const auto& [id, permission] : manifest.permissions) {
            for (const auto& c : permission.allow) acl.known_[c] = true;
            for (const auto& c : permission.deny) acl.known_[c] = true;
        }
    }
    Resolver resolver{manifests, app_manifest, {}};
    for (const auto& capability : capabilities) {
        std::vector<std::string> allow, deny;
        for (const auto& reference : capability.permissions) {
            if (auto r = resolver.collect(reference, allow, deny); !r) return std::unexpected(r.error());
        }
        // One grant per caller kind: local first, then each remote origin in order.
        std::vector<CommandGrant> grants;
        auto base = [&] {
            CommandGrant g;
            for (const auto& w : capability.windows) g.windows.emplace_back(w);
            for (const auto& w : capability.webviews) g.webviews.emplace_back(w);
            return g;
        };
        if (capability.local) grants.push_back(base());
        for (const auto& origin : capability.remote_origins) {
            auto compiled = OriginPattern::compile(origin);
            if (!compiled) return std::unexpected(compiled.error());
            CommandGrant g = base();
            g.kind = Caller::Kind::Remote;
            g.origin = std::move(*compiled);
            grants.push_back(std::move(g));
        }
        // Allowed and denied commands get the same grants, so a deny reaches only the callers its
        // own capability describes. Without seen, a command collected twice under a capability
        // with three grants would be stored with six.
        auto add = [&](auto& list, const std::vector<std::string>& commands) {
            std::set<std::string> seen;
            for (const auto& command : commands) {
                if (!seen.insert(command).second) continue;
                auto& entry = list[command];
                entry.insert(entry.end(), grants.begin(), grants.end());
            }
        };
        add(acl.allow_, allow);
        add(acl.deny_, deny);
    }
    return acl;
}

// Denies are tried first, so a matching deny from one capability overrides an allow from any
// other, whatever their order. A command with no allow entry is refused.
bool Acl::allows(std::string_view command, const Caller& caller) const {
    if (auto d = deny_.find(command); d != deny_.end()) {
        for (const auto& g : d->second) {
            if (g.matches(caller)) return false;
        }
    }
    auto a = allow_.find(command);
    if (a == allow_.end()) return false;
    for (const auto& g : a->second) {
        if (g.matches(caller)) return true;
    }
    return false;
}

bool Acl::knows(std::string_view command) const { return known_.contains(command); }

}  // namespace shell
