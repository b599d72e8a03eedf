// A WHATWG URL parser and serialiser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#if __has_include(<expected>)
#include <expected>
#endif

namespace url {

enum class ParseError { Failure };

std::string_view to_string(ParseError);

class Parser;

class Url {
public:
    std::string href() const;
    std::string scheme() const { return scheme_; }
    std::string protocol() const { return scheme_ + ':'; }
    std::string username() const { return username_; }
    std::string password() const { return password_; }
    // Serialised host (IPv6 in brackets); nullopt when the host is null.
    std::optional<std::string> host() const { return host_; }
    std::string hostname() const { return host_.value_or(std::string{}); }
    // nullopt when the port is null; a scheme's default port is always null.
    std::optional<std::uint16_t> port() const { return port_; }
    std::string pathname() const;
    // Without "?" / "#"; nullopt when null.
    std::optional<std::string> query() const { return query_; }
    std::optional<std::string> fragment() const { return fragment_; }
    // The API getters: "" when null or empty, else with the leading "?" / "#".
    std::string search() const;
    std::string hash() const;
    // "null" for opaque origins.
    std::string origin() const;
    bool has_opaque_path() const { return has_opaque_path_; }
    bool is_special() const;
    bool includes_credentials() const { return !username_.empty() || !password_.empty(); }
    // The path segments; empty for an opaque path (see pathname()).
    const std::vector<std::string>& path_segments() const { return path_; }

private:
    friend class Parser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    bool has_opaque_path_ = false;
    std::string opaque_path_;
    std::vector<std::string> path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// The basic URL parser: nullopt on failure. `input` is any byte string; it is
// read as UTF-8 and invalid sequences become U+FFFD.
std::optional<Url> parse_or_null(std::string_view input, const Url* base = nullptr);

// clang 14 over libstdc++ 12 has no usable std::expected; only the fuzz build
// (clang) lacks it, and it uses parse_or_null().
#if defined(__cpp_lib_expected)
std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);
#endif

// The percent-encode sets of the URL Standard.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };

// UTF-8 percent-encodes every byte of `input` that is in `set` (every non-ASCII
// byte is in every set).
std::string percent_encode(std::string_view input, EncodeSet set);
// Percent-decodes bytes; a "%" not followed by two hex digits stays as is.
std::string percent_decode(std::string_view input);

// The default port of a special scheme; nullopt for others (and for "file").
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace url
