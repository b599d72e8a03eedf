// The basic URL parser, state by state.
//
// There are no URL setters, so the parser never runs with a state override and
// the standard's "if state override is given" branches are left out.
#include <algorithm>

#include "internal.h"

namespace url {

using namespace detail;

namespace {

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

// https://url.spec.whatwg.org/#normalized-windows-drive-letter
bool is_normalized_windows_drive_letter(std::string_view s)
{
    return is_windows_drive_letter(s) && s[1] == ':';
}

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::u32string_view s)
{
    // 1. its length is greater than or equal to 2;
    // 2. its first two code points are a Windows drive letter;
    // 3. its length is 2 or its third code point is U+002F (/), U+005C (\), U+003F (?), or U+0023 (#).
    return s.size() >= 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|')
        && (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return to_ascii_lowercase(static_cast<unsigned char>(x))
                   == to_ascii_lowercase(static_cast<unsigned char>(y));
           });
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot_path_segment(std::string_view s)
{
    return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot_path_segment(std::string_view s)
{
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.")
        || equals_ignoring_ascii_case(s, "%2e%2e");
}

}  // namespace

class Parser {
public:
    Parser(std::u32string input, const Url* base)
        : input_(std::move(input))
        , base_(base)
    {
    }

    std::optional<Url> run();

private:
    enum class State {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };

    char32_t at(std::size_t index) const { return index < input_.size() ? input_[index] : end_of_file; }
    // https://url.spec.whatwg.org/#remaining
    bool remaining_starts_with(std::size_t pointer, char32_t c) const { return at(pointer + 1) == c; }
    bool remaining_starts_with_two_hex_digits(std::size_t pointer) const
    {
        return is_ascii_hex_digit(at(pointer + 1)) && is_ascii_hex_digit(at(pointer + 2));
    }

    void set_scheme(std::string scheme)
    {
        url_.scheme_ = std::move(scheme);
        special_ = is_special_scheme(url_.scheme_);
    }

    // https://url.spec.whatwg.org/#shorten-a-urls-path
    void shorten_path()
    {
        // 1. Assert: url does not have an opaque path.
        // 2. Let path be url's path.
        auto& path = url_.path_;
        // 3. If url's scheme is "file", path's size is 1, and path[0] is a normalized Windows drive letter, then
        //    return.
        if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
            return;
        // 4. Remove path's last item, if any.
        if (!path.empty())
            path.pop_back();
    }

    std::u32string input_;
    const Url* base_;
    Url url_;
    bool special_ = false;
};

// https://url.spec.whatwg.org/#concept-basic-url-parser
std::optional<Url> Parser::run()
{
    // 1. If url is not given: set url to a new URL. If input contains any leading or trailing C0 control or
    //    space, invalid-URL-unit validation error. Remove any leading and trailing C0 control or space from input.
    {
        auto c0_control_or_space = [](char32_t c) { return is_c0_control_or_space(c); };
        auto last = std::find_if_not(input_.rbegin(), input_.rend(), c0_control_or_space);
        input_.erase(last.base(), input_.end());
        input_.erase(input_.begin(), std::find_if_not(input_.begin(), input_.end(), c0_control_or_space));
    }
    // 2. If input contains any ASCII tab or newline, invalid-URL-unit validation error.
    // 3. Remove all ASCII tab or newline from input.
    std::erase_if(input_, [](char32_t c) { return is_ascii_tab_or_newline(c); });

    // 4. Let state be state override if given, or scheme start state otherwise.
    State state = State::SchemeStart;
    // 5. Set encoding to UTF-8 (and there is no other encoding).
    // 6. Let buffer be the empty string.
    std::string buffer;
    // Where the authority state's buffer starts, so the pointer can go back to it.
    std::size_t buffer_start = 0;
    // 7. Let atSignSeen, insideBrackets, and passwordTokenSeen be false.
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    // 8. Let pointer be a pointer for input.
    std::size_t pointer = 0;

    // 9. Keep running the following state machine by switching on state. If after a run pointer points to the EOF
    //    code point, go to the next step. Otherwise, increase pointer by 1 and continue with the state machine.
    //    ("Decrease pointer by 1" is a `continue`: the same code point goes to the next state.)
    for (;;) {
        char32_t c = at(pointer);

        switch (state) {
        case State::SchemeStart:
            // https://url.spec.whatwg.org/#scheme-start-state
            // 1. If c is an ASCII alpha, append c, lowercased, to buffer, and set state to scheme state.
            if (is_ascii_alpha(c)) {
                buffer += static_cast<char>(to_ascii_lowercase(c));
                state = State::Scheme;
            }
            // 2. Otherwise, if state override is not given, set state to no scheme state and decrease pointer by 1.
            else {
                state = State::NoScheme;
                continue;
            }
            break;

        case State::Scheme:
            // https://url.spec.whatwg.org/#scheme-state
            // 1. If c is an ASCII alphanumeric, U+002B (+), U+002D (-), or U+002E (.), append c, lowercased, to
            //    buffer.
            if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                buffer += static_cast<char>(to_ascii_lowercase(c));
            }
            // 2. Otherwise, if c is U+003A (:), then:
            else if (c == ':') {
                // 2. Set url's scheme to buffer.
                set_scheme(std::move(buffer));
                // 4. Set buffer to the empty string.
                buffer.clear();
                // 5. If url's scheme is "file", then:
                if (url_.scheme_ == "file") {
                    // 1. If remaining does not start with "//", special-scheme-missing-following-solidus validation
                    //    error.
                    // 2. Set state to file state.
                    state = State::File;
                }
                // 6. Otherwise, if url is special, base is non-null, and base's scheme is url's scheme:
                else if (special_ && base_ && base_->scheme_ == url_.scheme_) {
                    // 1. Assert: base is special (and therefore does not have an opaque path).
                    // 2. Set state to special relative or authority state.
                    state = State::SpecialRelativeOrAuthority;
                }
                // 7. Otherwise, if url is special, set state to special authority slashes state.
                else if (special_) {
                    state = State::SpecialAuthoritySlashes;
                }
                // 8. Otherwise, if remaining starts with an U+002F (/), set state to path or authority state and
                //    increase pointer by 1.
                else if (remaining_starts_with(pointer, '/')) {
                    state = State::PathOrAuthority;
                    ++pointer;
                }
                // 9. Otherwise, set url's path to the empty string and set state to opaque path state.
                else {
                    url_.has_opaque_path_ = true;
                    url_.opaque_path_.clear();
                    state = State::OpaquePath;
                }
            }
            // 3. Otherwise, if state override is not given, set buffer to the empty string, state to no scheme
            //    state, and start over (from the first code point in input).
            else {
                buffer.clear();
                state = State::NoScheme;
                pointer = 0;
                continue;
            }
            break;

        case State::NoScheme:
            // https://url.spec.whatwg.org/#no-scheme-state
            // 1. If base is null, or base has an opaque path and c is not U+0023 (#), missing-scheme-non-relative-URL
            //    validation error, return failure.
            if (!base_ || (base_->has_opaque_path_ && c != '#'))
                return std::nullopt;
            // 2. Otherwise, if base has an opaque path and c is U+0023 (#), set url's scheme to base's scheme, url's
            //    path to base's path, url's query to base's query, url's fragment to the empty string, and set state
            //    to fragment state.
            if (base_->has_opaque_path_ && c == '#') {
                set_scheme(base_->scheme_);
                url_.has_opaque_path_ = true;
                url_.opaque_path_ = base_->opaque_path_;
                url_.query_ = base_->query_;
                url_.fragment_ = std::string{};
                state = State::Fragment;
            }
            // 3. Otherwise, if base's scheme is not "file", set state to relative state and decrease pointer by 1.
            else if (base_->scheme_ != "file") {
                state = State::Relative;
                continue;
            }
            // 4. Otherwise, set state to file state and decrease pointer by 1.
            else {
                state = State::File;
                continue;
            }
            break;

        case State::SpecialRelativeOrAuthority:
            // https://url.spec.whatwg.org/#special-relative-or-authority-state
            // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set state to special authority ignore
            //    slashes state and increase pointer by 1.
            if (c == '/' && remaining_starts_with(pointer, '/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++pointer;
            }
            // 2. Otherwise, special-scheme-missing-following-solidus validation error, set state to relative state
            //    and decrease pointer by 1.
            else {
                state = State::Relative;
                continue;
            }
            break;

        case State::PathOrAuthority:
            // https://url.spec.whatwg.org/#path-or-authority-state
            // 1. If c is U+002F (/), then set state to authority state.
            if (c == '/') {
                state = State::Authority;
                buffer_start = pointer + 1;
            }
            // 2. Otherwise, set state to path state, and decrease pointer by 1.
            else {
                state = State::Path;
                continue;
            }
            break;

        case State::Relative:
            // https://url.spec.whatwg.org/#relative-state
            // 1. Assert: base's scheme is not "file".
            // 2. Set url's scheme to base's scheme.
            set_scheme(base_->scheme_);
            // 3. If c is U+002F (/), then set state to relative slash state.
            if (c == '/') {
                state = State::RelativeSlash;
            }
            // 4. Otherwise, if url is special and c is U+005C (\), invalid-reverse-solidus validation error, set
            //    state to relative slash state.
            else if (special_ && c == '\\') {
                state = State::RelativeSlash;
            }
            // 5. Otherwise:
            else {
                // 1. Set url's username to base's username, url's password to base's password, url's host to base's
                //    host, url's port to base's port, url's path to a clone of base's path, and url's query to
                //    base's query.
                url_.username_ = base_->username_;
                url_.password_ = base_->password_;
                url_.host_ = base_->host_;
                url_.port_ = base_->port_;
                url_.path_ = base_->path_;
                url_.query_ = base_->query_;
                // 2. If c is U+003F (?), then set url's query to the empty string, and state to query state.
                if (c == '?') {
                    url_.query_ = std::string{};
                    state = State::Query;
                }
                // 3. Otherwise, if c is U+0023 (#), set url's fragment to the empty string and state to fragment
                //    state.
                else if (c == '#') {
                    url_.fragment_ = std::string{};
                    state = State::Fragment;
                }
                // 4. Otherwise, if c is not the EOF code point:
                else if (c != end_of_file) {
                    // 1. Set url's query to null.
                    url_.query_.reset();
                    // 2. Shorten url's path.
                    shorten_path();
                    // 3. Set state to path state and decrease pointer by 1.
                    state = State::Path;
                    continue;
                }
            }
            break;

        case State::RelativeSlash:
            // https://url.spec.whatwg.org/#relative-slash-state
            // 1. If url is special and c is U+002F (/) or U+005C (\), then:
            if (special_ && (c == '/' || c == '\\')) {
                // 1. If c is U+005C (\), invalid-reverse-solidus validation error.
                // 2. Set state to special authority ignore slashes state.
                state = State::SpecialAuthorityIgnoreSlashes;
            }
            // 2. Otherwise, if c is U+002F (/), then set state to authority state.
            else if (c == '/') {
                state = State::Authority;
                buffer_start = pointer + 1;
            }
            // 3. Otherwise, set url's username to base's username, url's password to base's password, url's host to
            //    base's host, url's port to base's port, state to path state, and then, decrease pointer by 1.
            else {
                url_.username_ = base_->username_;
                url_.password_ = base_->password_;
                url_.host_ = base_->host_;
                url_.port_ = base_->port_;
                state = State::Path;
                continue;
            }
            break;

        case State::SpecialAuthoritySlashes:
            // https://url.spec.whatwg.org/#special-authority-slashes-state
            // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set state to special authority ignore
            //    slashes state and increase pointer by 1.
            if (c == '/' && remaining_starts_with(pointer, '/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++pointer;
            }
            // 2. Otherwise, special-scheme-missing-following-solidus validation error, set state to special
            //    authority ignore slashes state and decrease pointer by 1.
            else {
                state = State::SpecialAuthorityIgnoreSlashes;
                continue;
            }
            break;

        case State::SpecialAuthorityIgnoreSlashes:
            // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
            // 1. If c is neither U+002F (/) nor U+005C (\), then set state to authority state and decrease pointer
            //    by 1.
            if (c != '/' && c != '\\') {
                state = State::Authority;
                buffer_start = pointer;
                continue;
            }
            // 2. Otherwise, special-scheme-missing-following-solidus validation error.
            break;

        case State::Authority:
            // https://url.spec.whatwg.org/#authority-state
            // 1. If c is U+0040 (@), then:
            if (c == '@') {
                // 1. Invalid-credentials validation error.
                // 2. If atSignSeen is true, then prepend "%40" to buffer.
                if (at_sign_seen)
                    buffer.insert(0, "%40");
                // 3. Set atSignSeen to true.
                at_sign_seen = true;
                // 4. For each codePoint in buffer:
                for (char code_unit : buffer) {
                    // 1. If codePoint is U+003A (:) and passwordTokenSeen is false, then set passwordTokenSeen to
                    //    true and continue.
                    if (code_unit == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    // 2. Let encodedCodePoints be the result of running UTF-8 percent-encode codePoint using the
                    //    userinfo percent-encode set. (Byte by byte: every non-ASCII byte is in the set.)
                    // 3. If passwordTokenSeen is true, then append encodedCodePoints to url's password.
                    // 4. Otherwise, append encodedCodePoints to url's username.
                    auto& target = password_token_seen ? url_.password_ : url_.username_;
                    auto byte = static_cast<unsigned char>(code_unit);
                    if (byte >= 0x80)
                        append_percent_encoded_byte(target, byte);
                    else
                        append_percent_encoded(target, byte, EncodeSet::Userinfo);
                }
                // 5. Set buffer to the empty string.
                buffer.clear();
                buffer_start = pointer + 1;
            }
            // 2. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/), U+003F (?), or
            //    U+0023 (#); url is special and c is U+005C (\); then:
            else if (c == end_of_file || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
                // 1. If atSignSeen is true and buffer is the empty string, host-missing validation error, return
                //    failure.
                if (at_sign_seen && buffer.empty())
                    return std::nullopt;
                // 2. Decrease pointer by buffer's code point length + 1, set buffer to the empty string, and set
                //    state to host state.
                pointer = buffer_start;
                buffer.clear();
                state = State::Host;
                continue;
            }
            // 3. Otherwise, append c to buffer.
            else {
                append_utf8(buffer, c);
            }
            break;

        case State::Host:
            // https://url.spec.whatwg.org/#host-state
            // 2. Otherwise, if c is U+003A (:) and insideBrackets is false, then:
            if (c == ':' && !inside_brackets) {
                // 1. If buffer is the empty string, host-missing validation error, return failure.
                if (buffer.empty())
                    return std::nullopt;
                // 3. Let host be the result of host parsing buffer with url is not special.
                auto host = parse_host(buffer, !special_);
                // 4. If host is failure, then return failure.
                if (!host)
                    return std::nullopt;
                // 5. Set url's host to host, buffer to the empty string, and state to port state.
                url_.host_ = std::move(host);
                buffer.clear();
                state = State::Port;
            }
            // 3. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/), U+003F (?), or
            //    U+0023 (#); url is special and c is U+005C (\); then decrease pointer by 1, and then:
            else if (c == end_of_file || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
                // 1. If url is special and buffer is the empty string, host-missing validation error, return
                //    failure.
                if (special_ && buffer.empty())
                    return std::nullopt;
                // 3. Let host be the result of host parsing buffer with url is not special.
                auto host = parse_host(buffer, !special_);
                // 4. If host is failure, then return failure.
                if (!host)
                    return std::nullopt;
                // 5. Set url's host to host, buffer to the empty string, and state to path start state.
                url_.host_ = std::move(host);
                buffer.clear();
                state = State::PathStart;
                continue;
            }
            // 4. Otherwise:
            else {
                // 1. If c is U+005B ([), then set insideBrackets to true.
                if (c == '[')
                    inside_brackets = true;
                // 2. If c is U+005D (]), then set insideBrackets to false.
                if (c == ']')
                    inside_brackets = false;
                // 3. Append c to buffer.
                append_utf8(buffer, c);
            }
            break;

        case State::Port:
            // https://url.spec.whatwg.org/#port-state
            // 1. If c is an ASCII digit, append c to buffer.
            if (is_ascii_digit(c)) {
                buffer += static_cast<char>(c);
            }
            // 2. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/), U+003F (?), or
            //    U+0023 (#); url is special and c is U+005C (\); or state override is given; then:
            else if (c == end_of_file || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
                // 1. If buffer is not the empty string, then:
                if (!buffer.empty()) {
                    // 1. Let port be the mathematical integer value that is represented by buffer in radix-10 using
                    //    ASCII digits for digits with values 0 through 9.
                    // 2. If port is greater than 2^16 − 1, port-out-of-range validation error, return failure.
                    std::uint32_t port = 0;
                    for (char digit : buffer) {
                        port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                        if (port > 0xFFFF)
                            return std::nullopt;
                    }
                    // 3. Set url's port to null, if port is url's scheme's default port; otherwise to port.
                    if (default_port(url_.scheme_) == port)
                        url_.port_.reset();
                    else
                        url_.port_ = static_cast<std::uint16_t>(port);
                    // 4. Set buffer to the empty string.
                    buffer.clear();
                }
                // 3. Set state to path start state and decrease pointer by 1.
                state = State::PathStart;
                continue;
            }
            // 3. Otherwise, port-invalid validation error, return failure.
            else {
                return std::nullopt;
            }
            break;

        case State::File:
            // https://url.spec.whatwg.org/#file-state
            // 1. Set url's scheme to "file".
            set_scheme("file");
            // 2. Set url's host to the empty string.
            url_.host_ = std::string{};
            // 3. If c is U+002F (/) or U+005C (\), then:
            if (c == '/' || c == '\\') {
                // 1. If c is U+005C (\), invalid-reverse-solidus validation error.
                // 2. Set state to file slash state.
                state = State::FileSlash;
            }
            // 4. Otherwise, if base is non-null and base's scheme is "file":
            else if (base_ && base_->scheme_ == "file") {
                // 1. Set url's host to base's host, url's path to a clone of base's path, and url's query to base's
                //    query.
                url_.host_ = base_->host_;
                url_.path_ = base_->path_;
                url_.query_ = base_->query_;
                // 2. If c is U+003F (?), then set url's query to the empty string and state to query state.
                if (c == '?') {
                    url_.query_ = std::string{};
                    state = State::Query;
                }
                // 3. Otherwise, if c is U+0023 (#), set url's fragment to the empty string and state to fragment
                //    state.
                else if (c == '#') {
                    url_.fragment_ = std::string{};
                    state = State::Fragment;
                }
                // 4. Otherwise, if c is not the EOF code point:
                else if (c != end_of_file) {
                    // 1. Set url's query to null.
                    url_.query_.reset();
                    // 2. If the code point substring from pointer to the end of input does not start with a Windows
                    //    drive letter, then shorten url's path.
                    if (!starts_with_windows_drive_letter(std::u32string_view(input_).substr(pointer))) {
                        shorten_path();
                    }
                    // 3. Otherwise: file-invalid-Windows-drive-letter validation error; set url's path to « ».
                    else {
                        url_.path_.clear();
                    }
                    // 4. Set state to path state and decrease pointer by 1.
                    state = State::Path;
                    continue;
                }
            }
            // 5. Otherwise, set state to path state, and decrease pointer by 1.
            else {
                state = State::Path;
                continue;
            }
            break;

        case State::FileSlash:
            // https://url.spec.whatwg.org/#file-slash-state
            // 1. If c is U+002F (/) or U+005C (\), then:
            if (c == '/' || c == '\\') {
                // 1. If c is U+005C (\), invalid-reverse-solidus validation error.
                // 2. Set state to file host state.
                state = State::FileHost;
            }
            // 2. Otherwise:
            else {
                // 1. If base is non-null and base's scheme is "file", then:
                if (base_ && base_->scheme_ == "file") {
                    // 1. Set url's host to base's host.
                    url_.host_ = base_->host_;
                    // 2. If the code point substring from pointer to the end of input does not start with a Windows
                    //    drive letter and base's path[0] is a normalized Windows drive letter, then append base's
                    //    path[0] to url's path.
                    if (!starts_with_windows_drive_letter(std::u32string_view(input_).substr(pointer))
                        && !base_->path_.empty() && is_normalized_windows_drive_letter(base_->path_[0]))
                        url_.path_.push_back(base_->path_[0]);
                }
                // 2. Set state to path state, and decrease pointer by 1.
                state = State::Path;
                continue;
            }
            break;

        case State::FileHost:
            // https://url.spec.whatwg.org/#file-host-state
            // 1. If c is the EOF code point, U+002F (/), U+005C (\), U+003F (?), or U+0023 (#), then decrease
            //    pointer by 1 and then:
            if (c == end_of_file || c == '/' || c == '\\' || c == '?' || c == '#') {
                // 1. If state override is not given and buffer is a Windows drive letter,
                //    file-invalid-Windows-drive-letter-host validation error, set state to path state.
                //    (buffer is not reset here and instead used in the path state.)
                if (is_windows_drive_letter(buffer)) {
                    state = State::Path;
                }
                // 2. Otherwise, if buffer is the empty string, then:
                else if (buffer.empty()) {
                    // 1. Set url's host to the empty string.
                    url_.host_ = std::string{};
                    // 3. Set state to path start state.
                    state = State::PathStart;
                }
                // 3. Otherwise, run these steps:
                else {
                    // 1. Let host be the result of host parsing buffer with url is not special.
                    auto host = parse_host(buffer, !special_);
                    // 2. If host is failure, then return failure.
                    if (!host)
                        return std::nullopt;
                    // 3. If host is "localhost", then set host to the empty string.
                    if (*host == "localhost")
                        host->clear();
                    // 5. Set url's host to host, buffer to the empty string, and state to path start state.
                    url_.host_ = std::move(host);
                    buffer.clear();
                    state = State::PathStart;
                }
                continue;
            }
            // 2. Otherwise, append c to buffer.
            append_utf8(buffer, c);
            break;

        case State::PathStart:
            // https://url.spec.whatwg.org/#path-start-state
            // 1. If url is special, then:
            if (special_) {
                // 1. If c is U+005C (\), invalid-reverse-solidus validation error.
                // 2. Set state to path state.
                state = State::Path;
                // 3. If c is neither U+002F (/) nor U+005C (\), then decrease pointer by 1.
                if (c != '/' && c != '\\')
                    continue;
            }
            // 2. Otherwise, if state override is not given and c is U+003F (?), set url's query to the empty string
            //    and state to query state.
            else if (c == '?') {
                url_.query_ = std::string{};
                state = State::Query;
            }
            // 3. Otherwise, if state override is not given and c is U+0023 (#), set url's fragment to the empty
            //    string and state to fragment state.
            else if (c == '#') {
                url_.fragment_ = std::string{};
                state = State::Fragment;
            }
            // 4. Otherwise, if c is not the EOF code point:
            else if (c != end_of_file) {
                // 1. Set state to path state.
                state = State::Path;
                // 2. If c is not U+002F (/), then decrease pointer by 1.
                if (c != '/')
                    continue;
            }
            break;

        case State::Path:
            // https://url.spec.whatwg.org/#path-state
            // 1. If one of the following is true: c is the EOF code point or U+002F (/); url is special and c is
            //    U+005C (\); state override is not given and c is U+003F (?) or U+0023 (#); then:
            if (c == end_of_file || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
                bool slash = c == '/' || (special_ && c == '\\');
                // 1. If url is special and c is U+005C (\), invalid-reverse-solidus validation error.
                // 2. If buffer is a double-dot URL path segment, then:
                if (is_double_dot_path_segment(buffer)) {
                    // 1. Shorten url's path.
                    shorten_path();
                    // 2. If neither c is U+002F (/), nor url is special and c is U+005C (\), append the empty string
                    //    to url's path.
                    if (!slash)
                        url_.path_.emplace_back();
                }
                // 3. Otherwise, if buffer is a single-dot URL path segment and if neither c is U+002F (/), nor url
                //    is special and c is U+005C (\), append the empty string to url's path.
                else if (is_single_dot_path_segment(buffer) && !slash) {
                    url_.path_.emplace_back();
                }
                // 4. Otherwise, if buffer is not a single-dot URL path segment, then:
                else if (!is_single_dot_path_segment(buffer)) {
                    // 1. If url's scheme is "file", url's path is empty, and buffer is a Windows drive letter, then
                    //    replace the second code point in buffer with U+003A (:).
                    if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer))
                        buffer[1] = ':';
                    // 2. Append buffer to url's path.
                    url_.path_.push_back(std::move(buffer));
                }
                // 5. Set buffer to the empty string.
                buffer.clear();
                // 6. If c is U+003F (?), then set url's query to the empty string and state to query state.
                if (c == '?') {
                    url_.query_ = std::string{};
                    state = State::Query;
                }
                // 7. If c is U+0023 (#), then set url's fragment to the empty string and state to fragment state.
                if (c == '#') {
                    url_.fragment_ = std::string{};
                    state = State::Fragment;
                }
            }
            // 2. Otherwise, run these steps:
            else {
                // 1. If c is not a URL code point and not U+0025 (%), invalid-URL-unit validation error.
                // 2. If c is U+0025 (%) and remaining does not start with two ASCII hex digits, invalid-URL-unit
                //    validation error.
                // 3. UTF-8 percent-encode c using the path percent-encode set and append the result to buffer.
                append_percent_encoded(buffer, c, EncodeSet::Path);
            }
            break;

        case State::OpaquePath:
            // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
            // 1. If c is U+003F (?), then set url's query to the empty string and state to query state.
            if (c == '?') {
                url_.query_ = std::string{};
                state = State::Query;
            }
            // 2. Otherwise, if c is U+0023 (#), then set url's fragment to the empty string and state to fragment
            //    state.
            else if (c == '#') {
                url_.fragment_ = std::string{};
                state = State::Fragment;
            }
            // 3. Otherwise, if c is U+0020 SPACE:
            else if (c == ' ') {
                // 1. If remaining starts with U+003F (?) or U+0023 (#), then append "%20" to url's path.
                if (remaining_starts_with(pointer, '?') || remaining_starts_with(pointer, '#'))
                    url_.opaque_path_ += "%20";
                // 2. Otherwise, append U+0020 SPACE to url's path.
                else
                    url_.opaque_path_ += ' ';
            }
            // 4. Otherwise, if c is not the EOF code point:
            else if (c != end_of_file) {
                // 1. If c is not a URL code point and not U+0025 (%), invalid-URL-unit validation error.
                // 2. If c is U+0025 (%) and remaining does not start with two ASCII hex digits, invalid-URL-unit
                //    validation error.
                // 3. UTF-8 percent-encode c using the C0 control percent-encode set and append the result to url's
                //    path.
                append_percent_encoded(url_.opaque_path_, c, EncodeSet::C0Control);
            }
            break;

        case State::Query:
            // https://url.spec.whatwg.org/#query-state
            // 2. If one of the following is true: state override is not given and c is U+0023 (#); c is the EOF
            //    code point; then:
            if (c == '#' || c == end_of_file) {
                // 1. Let queryPercentEncodeSet be the special-query percent-encode set if url is special; otherwise
                //    the query percent-encode set.
                auto query_set = special_ ? EncodeSet::SpecialQuery : EncodeSet::Query;
                // 2. Percent-encode after encoding, with encoding, buffer, and queryPercentEncodeSet, and append the
                //    result to url's query.
                *url_.query_ += percent_encode(buffer, query_set);
                // 3. Set buffer to the empty string.
                buffer.clear();
                // 4. If c is U+0023 (#), then set url's fragment to the empty string and state to fragment state.
                if (c == '#') {
                    url_.fragment_ = std::string{};
                    state = State::Fragment;
                }
            }
            // 3. Otherwise, if c is not the EOF code point:
            else {
                // 1. If c is not a URL code point and not U+0025 (%), invalid-URL-unit validation error.
                // 2. If c is U+0025 (%) and remaining does not start with two ASCII hex digits, invalid-URL-unit
                //    validation error.
                // 3. Append c to buffer.
                append_utf8(buffer, c);
            }
            break;

        case State::Fragment:
            // https://url.spec.whatwg.org/#fragment-state
            // 1. If c is not the EOF code point:
            if (c != end_of_file) {
                // 1. If c is not a URL code point and not U+0025 (%), invalid-URL-unit validation error.
                // 2. If c is U+0025 (%) and remaining does not start with two ASCII hex digits, invalid-URL-unit
                //    validation error.
                // 3. UTF-8 percent-encode c using the fragment percent-encode set and append the result to url's
                //    fragment.
                append_percent_encoded(*url_.fragment_, c, EncodeSet::Fragment);
            }
            break;
        }

        if (pointer >= input_.size())
            break;
        ++pointer;
    }

    // 10. Return url.
    return std::move(url_);
}

std::optional<Url> parse_or_null(std::string_view input, const Url* base)
{
    return Parser(utf8_decode(input), base).run();
}

#if defined(__cpp_lib_expected)
std::expected<Url, ParseError> parse(std::string_view input, const Url* base)
{
    auto url = parse_or_null(input, base);
    if (!url)
        return std::unexpected(ParseError::Failure);
    return std::move(*url);
}
#endif

}  // namespace url
