// URL serialisation and the getters.
#include "internal.h"

namespace url {

std::string_view to_string(ParseError error)
{
    switch (error) {
    case ParseError::Failure:
        return "invalid URL";
    }
    return "invalid URL";
}

// https://url.spec.whatwg.org/#special-scheme
std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp"
        || scheme == "file";
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

// https://url.spec.whatwg.org/#url-path-serializer
std::string Url::pathname() const
{
    // 1. If url has an opaque path, then return url's path.
    if (has_opaque_path_)
        return opaque_path_;
    // 2. Let output be the empty string.
    std::string output;
    // 3. For each segment of url's path: append U+002F (/) followed by segment to output.
    for (const auto& segment : path_) {
        output += '/';
        output += segment;
    }
    // 4. Return output.
    return output;
}

// https://url.spec.whatwg.org/#concept-url-serializer
std::string Url::href() const
{
    // 1. Let output be url's scheme and U+003A (:) concatenated.
    std::string output = scheme_;
    output += ':';
    // 2. If url's host is non-null:
    if (host_) {
        // 1. Append "//" to output.
        output += "//";
        // 2. If url includes credentials, then:
        if (includes_credentials()) {
            // 1. Append url's username to output.
            output += username_;
            // 2. If url's password is not the empty string, then append U+003A (:), followed by url's password, to
            //    output.
            if (!password_.empty()) {
                output += ':';
                output += password_;
            }
            // 3. Append U+0040 (@) to output.
            output += '@';
        }
        // 3. Append url's host, serialized, to output.
        output += *host_;
        // 4. If url's port is non-null, append U+003A (:) followed by url's port, serialized, to output.
        if (port_) {
            output += ':';
            output += std::to_string(*port_);
        }
    }
    // 3. If url's host is null, url does not have an opaque path, url's path's size is greater than 1, and
    //    url's path[0] is the empty string, then append U+002F (/) followed by U+002E (.) to output.
    if (!host_ && !has_opaque_path_ && path_.size() > 1 && path_[0].empty())
        output += "/.";
    // 4. Append the result of URL path serializing url to output.
    output += pathname();
    // 5. If url's query is non-null, append U+003F (?), followed by url's query, to output.
    if (query_) {
        output += '?';
        output += *query_;
    }
    // 6. If exclude fragment is false and url's fragment is non-null, then append U+0023 (#), followed by url's
    //    fragment, to output.
    if (fragment_) {
        output += '#';
        output += *fragment_;
    }
    // 7. Return output.
    return output;
}

// https://url.spec.whatwg.org/#dom-url-search
std::string Url::search() const
{
    if (!query_ || query_->empty())
        return {};
    return '?' + *query_;
}

// https://url.spec.whatwg.org/#dom-url-hash
std::string Url::hash() const
{
    if (!fragment_ || fragment_->empty())
        return {};
    return '#' + *fragment_;
}

// https://url.spec.whatwg.org/#concept-url-origin, serialised
// (https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin).
std::string Url::origin() const
{
    // "blob": the origin of the URL its path holds, when that is an http(s) URL. There is no blob URL store, so
    // the blob URL entry is always null.
    if (scheme_ == "blob") {
        auto path_url = parse_or_null(pathname());
        if (path_url && (path_url->scheme_ == "http" || path_url->scheme_ == "https"))
            return path_url->origin();
        return "null";
    }
    // "ftp", "http", "https", "ws", "wss": the tuple origin (url's scheme, url's host, url's port, null).
    if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss") {
        std::string output = scheme_ + "://" + host_.value_or(std::string{});
        if (port_)
            output += ':' + std::to_string(*port_);
        return output;
    }
    // "file" and everything else: an opaque origin.
    return "null";
}

}  // namespace url
