// Host parsing: domains (IDNA through ICU's UTS #46), IPv4, IPv6 and opaque hosts.
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include <unicode/uidna.h>

#include "internal.h"

namespace url::detail {
namespace {

using IPv4Address = std::uint32_t;
using IPv6Address = std::array<std::uint16_t, 8>;

std::vector<std::string_view> strictly_split_on_dot(std::string_view input)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

struct IPv4Number {
    std::uint64_t value;
    bool validation_error;
};

// https://url.spec.whatwg.org/#ipv4-number-parser
std::optional<IPv4Number> parse_ipv4_number(std::string_view input)
{
    // 1. If input is the empty string, then return failure.
    if (input.empty())
        return std::nullopt;
    // 2. Let validationError be false.
    bool validation_error = false;
    // 3. Let R be 10.
    unsigned radix = 10;
    // 4. If input contains at least two code points and the first two code points are either "0X" or "0x", then:
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        // 1. Set validationError to true. 2. Remove the first two code points from input. 3. Set R to 16.
        validation_error = true;
        input.remove_prefix(2);
        radix = 16;
    }
    // 5. Otherwise, if input contains at least two code points and the first code point is U+0030 (0), then:
    else if (input.size() >= 2 && input[0] == '0') {
        // 1. Set validationError to true. 2. Remove the first code point from input. 3. Set R to 8.
        validation_error = true;
        input.remove_prefix(1);
        radix = 8;
    }
    // 6. If input is the empty string, then return (0, true).
    if (input.empty())
        return IPv4Number{0, true};
    // 7. If input contains a code point that is not a radix-R digit, then return failure.
    // 8. Let output be the mathematical integer value that is represented by input in radix-R notation.
    // Anything above 2^32 fails the caller's range checks, so the value saturates there.
    constexpr std::uint64_t saturated = std::uint64_t{1} << 33;
    std::uint64_t output = 0;
    for (char ch : input) {
        auto c = static_cast<unsigned char>(ch);
        unsigned digit;
        if (radix == 16 && is_ascii_hex_digit(c))
            digit = static_cast<unsigned>(hex_value(c));
        else if (radix == 10 && is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        else
            return std::nullopt;
        output = std::min(output * radix + digit, saturated);
    }
    // 9. Return (output, validationError).
    return IPv4Number{output, validation_error};
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input)
{
    // 1. Let parts be the result of strictly splitting input on U+002E (.).
    auto parts = strictly_split_on_dot(input);
    // 2. If the last item in parts is the empty string, then:
    if (parts.back().empty()) {
        // 1. If parts's size is 1, then return false.
        if (parts.size() == 1)
            return false;
        // 2. Remove the last item from parts.
        parts.pop_back();
    }
    // 3. Let last be the last item in parts.
    auto last = parts.back();
    // 4. If last is non-empty and contains only ASCII digits, then return true.
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); }))
        return true;
    // 5. If parsing last as an IPv4 number does not return failure, then return true.
    if (parse_ipv4_number(last).has_value())
        return true;
    // 6. Return false.
    return false;
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
std::optional<IPv4Address> parse_ipv4(std::string_view input)
{
    // 1. Let parts be the result of strictly splitting input on U+002E (.).
    auto parts = strictly_split_on_dot(input);
    // 2. If the last item in parts is the empty string, then:
    if (parts.back().empty()) {
        // 1. IPv4-empty-part validation error.
        // 2. If parts's size is greater than 1, then remove the last item from parts.
        if (parts.size() > 1)
            parts.pop_back();
    }
    // 3. If parts's size is greater than 4, IPv4-too-many-parts validation error, return failure.
    if (parts.size() > 4)
        return std::nullopt;
    // 4. Let numbers be an empty list.
    std::vector<std::uint64_t> numbers;
    // 5. For each part of parts:
    for (auto part : parts) {
        // 1. Let result be the result of parsing part.
        auto result = parse_ipv4_number(part);
        // 2. If result is failure, IPv4-non-numeric-part validation error, return failure.
        if (!result)
            return std::nullopt;
        // 3. If result[1] is true, IPv4-non-decimal-part validation error.
        // 4. Append result[0] to numbers.
        numbers.push_back(result->value);
    }
    // 6. If any item in numbers is greater than 255, IPv4-out-of-range-part validation error.
    // 7. If any but the last item in numbers is greater than 255, then return failure.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return std::nullopt;
    }
    // 8. If the last item in numbers is greater than or equal to 256^(5 − numbers's size), then return failure.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
        return std::nullopt;
    // 9. Let ipv4 be the last item in numbers.
    std::uint64_t ipv4 = numbers.back();
    // 10. Remove the last item from numbers.
    numbers.pop_back();
    // 11. Let counter be 0.
    // 12. For each n of numbers: increment ipv4 by n × 256^(3 − counter); increment counter by 1.
    for (std::size_t counter = 0; counter < numbers.size(); ++counter)
        ipv4 += numbers[counter] << (8 * (3 - counter));
    // 13. Return ipv4.
    return static_cast<IPv4Address>(ipv4);
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
std::string serialize_ipv4(IPv4Address address)
{
    std::string output;
    for (int i = 3; i >= 0; --i) {
        output += std::to_string((address >> (8 * i)) & 0xFF);
        if (i != 0)
            output += '.';
    }
    return output;
}

// https://url.spec.whatwg.org/#concept-ipv6-parser
std::optional<IPv6Address> parse_ipv6(std::string_view input)
{
    auto at = [&](std::size_t i) -> char32_t {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : end_of_file;
    };
    // 1. Let address be a new IPv6 address whose IPv6 pieces are all 0.
    IPv6Address address{};
    // 2. Let pieceIndex be 0.
    std::size_t piece_index = 0;
    // 3. Let compress be null.
    std::optional<std::size_t> compress;
    // 4. Let pointer be a pointer for input.
    std::size_t pointer = 0;

    // 5. If c is U+003A (:), then:
    if (at(pointer) == ':') {
        // 1. If remaining does not start with U+003A (:), IPv6-invalid-compression validation error, return failure.
        if (at(pointer + 1) != ':')
            return std::nullopt;
        // 2. Increase pointer by 2.
        pointer += 2;
        // 3. Increase pieceIndex by 1 and then set compress to pieceIndex.
        ++piece_index;
        compress = piece_index;
    }

    // 6. While c is not the EOF code point:
    while (at(pointer) != end_of_file) {
        // 1. If pieceIndex is 8, IPv6-too-many-pieces validation error, return failure.
        if (piece_index == 8)
            return std::nullopt;
        // 2. If c is U+003A (:), then:
        if (at(pointer) == ':') {
            // 1. If compress is non-null, IPv6-multiple-compression validation error, return failure.
            if (compress)
                return std::nullopt;
            // 2. Increase pointer and pieceIndex by 1, set compress to pieceIndex, and then continue.
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        // 3. Let value and length be 0.
        std::uint32_t value = 0;
        std::size_t length = 0;
        // 4. While length is less than 4 and c is an ASCII hex digit, set value to value × 0x10 + c interpreted
        //    as hexadecimal number, and increase pointer and length by 1.
        while (length < 4 && is_ascii_hex_digit(at(pointer))) {
            value = value * 0x10 + static_cast<std::uint32_t>(hex_value(at(pointer)));
            ++pointer;
            ++length;
        }
        // 5. If c is U+002E (.), then:
        if (at(pointer) == '.') {
            // 1. If length is 0, IPv4-in-IPv6-invalid-code-point validation error, return failure.
            if (length == 0)
                return std::nullopt;
            // 2. Decrease pointer by length.
            pointer -= length;
            // 3. If pieceIndex is greater than 6, IPv4-in-IPv6-too-many-pieces validation error, return failure.
            if (piece_index > 6)
                return std::nullopt;
            // 4. Let numbersSeen be 0.
            int numbers_seen = 0;
            // 5. While c is not the EOF code point:
            while (at(pointer) != end_of_file) {
                // 1. Let ipv4Piece be null.
                std::optional<std::uint32_t> ipv4_piece;
                // 2. If numbersSeen is greater than 0, then:
                if (numbers_seen > 0) {
                    // 1. If c is a U+002E (.) and numbersSeen is less than 4, then increase pointer by 1.
                    if (at(pointer) == '.' && numbers_seen < 4)
                        ++pointer;
                    // 2. Otherwise, IPv4-in-IPv6-invalid-code-point validation error, return failure.
                    else
                        return std::nullopt;
                }
                // 3. If c is not an ASCII digit, IPv4-in-IPv6-invalid-code-point validation error, return failure.
                if (!is_ascii_digit(at(pointer)))
                    return std::nullopt;
                // 4. While c is an ASCII digit:
                while (is_ascii_digit(at(pointer))) {
                    // 1. Let number be c interpreted as decimal number.
                    std::uint32_t number = at(pointer) - '0';
                    // 2. If ipv4Piece is null, then set ipv4Piece to number.
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    // Otherwise, if ipv4Piece is 0, IPv4-in-IPv6-invalid-code-point validation error, return failure.
                    else if (*ipv4_piece == 0)
                        return std::nullopt;
                    // Otherwise, set ipv4Piece to ipv4Piece × 10 + number.
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    // 3. If ipv4Piece is greater than 255, IPv4-in-IPv6-out-of-range-part validation error, return failure.
                    if (*ipv4_piece > 255)
                        return std::nullopt;
                    // 4. Increase pointer by 1.
                    ++pointer;
                }
                // 5. Set address[pieceIndex] to address[pieceIndex] × 0x100 + ipv4Piece.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                // 6. Increase numbersSeen by 1.
                ++numbers_seen;
                // 7. If numbersSeen is 2 or 4, then increase pieceIndex by 1.
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            // 6. If numbersSeen is not 4, IPv4-in-IPv6-too-few-parts validation error, return failure.
            if (numbers_seen != 4)
                return std::nullopt;
            // 7. Break.
            break;
        }
        // 6. Otherwise, if c is U+003A (:):
        else if (at(pointer) == ':') {
            // 1. Increase pointer by 1.
            ++pointer;
            // 2. If c is the EOF code point, IPv6-invalid-code-point validation error, return failure.
            if (at(pointer) == end_of_file)
                return std::nullopt;
        }
        // 7. Otherwise, if c is not the EOF code point, IPv6-invalid-code-point validation error, return failure.
        else if (at(pointer) != end_of_file) {
            return std::nullopt;
        }
        // 8. Set address[pieceIndex] to value.
        address[piece_index] = static_cast<std::uint16_t>(value);
        // 9. Increase pieceIndex by 1.
        ++piece_index;
    }

    // 7. If compress is non-null, then:
    if (compress) {
        // 1. Let swaps be pieceIndex − compress.
        std::size_t swaps = piece_index - *compress;
        // 2. Set pieceIndex to 7.
        piece_index = 7;
        // 3. While pieceIndex is not 0 and swaps is greater than 0, swap address[pieceIndex] with
        //    address[compress + swaps − 1], and then decrease both pieceIndex and swaps by 1.
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    }
    // 8. Otherwise, if compress is null and pieceIndex is not 8, IPv6-too-few-pieces validation error, return failure.
    else if (piece_index != 8) {
        return std::nullopt;
    }
    // 9. Return address.
    return address;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer
std::string serialize_ipv6(const IPv6Address& address)
{
    // 1. Let output be the empty string.
    std::string output;
    // 2. Let compress be an index to the first IPv6 piece in the first longest sequences of address's IPv6 pieces
    //    that are 0. If there is no sequence of address's IPv6 pieces that are 0 that is longer than 1, then set
    //    compress to null.
    std::optional<std::size_t> compress;
    std::size_t longest = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0)
            ++end;
        if (end - i > longest) {
            longest = end - i;
            compress = i;
        }
        i = end;
    }
    // 3. Let ignore0 be false.
    bool ignore0 = false;
    // 4. For each pieceIndex in the range 0 to 7, inclusive:
    static constexpr char hex[] = "0123456789abcdef";
    for (std::size_t piece_index = 0; piece_index < 8; ++piece_index) {
        // 1. If ignore0 is true and address[pieceIndex] is 0, then continue.
        if (ignore0 && address[piece_index] == 0)
            continue;
        // 2. Otherwise, if ignore0 is true, set ignore0 to false.
        ignore0 = false;
        // 3. If compress is pieceIndex, then:
        if (compress == piece_index) {
            // 1. Let separator be "::" if pieceIndex is 0, and U+003A (:) otherwise.
            // 2. Append separator to output.
            output += piece_index == 0 ? "::" : ":";
            // 3. Set ignore0 to true and continue.
            ignore0 = true;
            continue;
        }
        // 4. Append address[pieceIndex], represented as the shortest possible lowercase hexadecimal number, to output.
        std::uint16_t piece = address[piece_index];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned digit = (piece >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                output += hex[digit];
                started = true;
            }
        }
        // 5. If pieceIndex is not 7, then append U+003A (:) to output.
        if (piece_index != 7)
            output += ':';
    }
    // 5. Return output.
    return output;
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
std::optional<std::string> parse_opaque_host(std::string_view input)
{
    // 1. If input contains a forbidden host code point, host-invalid-code-point validation error, return failure.
    if (std::any_of(input.begin(), input.end(),
                    [](char c) { return is_forbidden_host_code_point(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    // 2. If input contains a code point that is not a URL code point and not U+0025 (%), invalid-URL-unit
    //    validation error.
    // 3. If input contains a U+0025 (%) and the two code points following it are not ASCII hex digits,
    //    invalid-URL-unit validation error.
    // 4. Return the result of running UTF-8 percent-encode on input using the C0 control percent-encode set.
    return percent_encode(input, EncodeSet::C0Control);
}

struct IdnaDeleter {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

const UIDNA* uts46()
{
    static const std::unique_ptr<UIDNA, IdnaDeleter> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        // Non-transitional, CheckBidi and CheckJoiners on, UseSTD3ASCIIRules off.
        UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII
                                          | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &status);
        return std::unique_ptr<UIDNA, IdnaDeleter>(U_SUCCESS(status) ? idna : nullptr);
    }();
    return instance.get();
}

// The checks that ToASCII makes but that domain to ASCII turns off when beStrict is false: CheckHyphens and
// VerifyDnsLength (which is also what reports empty labels).
constexpr std::uint32_t ignored_idna_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG
    | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN
    | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> uts46_to_ascii(std::string_view domain)
{
    const UIDNA* idna = uts46();
    if (!idna)
        return std::nullopt;
    // ICU takes an int32_t length.
    if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4))
        return std::nullopt;
    std::string result(domain.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                result.data(), static_cast<int32_t>(result.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            result.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignored_idna_errors) != 0)
            return std::nullopt;
        result.resize(static_cast<std::size_t>(length));
        return result;
    }
    return std::nullopt;
}

// Whether ToASCII, with the options domain to ASCII uses, amounts to ASCII lowercasing: an ASCII domain none of
// whose labels is an A-label.
bool is_plain_ascii_domain(std::string_view domain)
{
    for (char c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    for (auto label : strictly_split_on_dot(domain)) {
        if (label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') && (label[1] == 'n' || label[1] == 'N')
            && label[2] == '-' && label[3] == '-')
            return false;
    }
    return true;
}

// https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict false.
std::optional<std::string> domain_to_ascii(std::string_view domain)
{
    std::optional<std::string> result;
    if (is_plain_ascii_domain(domain)) {
        result.emplace(domain);
        for (char& c : *result)
            c = static_cast<char>(to_ascii_lowercase(static_cast<unsigned char>(c)));
    } else {
        // 1. Let result be the result of running Unicode ToASCII with domain_name set to domain, CheckHyphens set
        //    to beStrict, CheckBidi set to true, CheckJoiners set to true, UseSTD3ASCIIRules set to beStrict,
        //    Transitional_Processing set to false, VerifyDnsLength set to beStrict, and IgnoreInvalidPunycode set
        //    to false.
        result = uts46_to_ascii(domain);
    }
    // 2. If result is a failure value, domain-to-ASCII validation error, return failure.
    if (!result)
        return std::nullopt;
    // 3. If beStrict is false:
    //    1. If result is the empty string, domain-to-ASCII validation error, return failure.
    if (result->empty())
        return std::nullopt;
    //    2. If result contains a forbidden domain code point, domain-invalid-code-point validation error, return
    //       failure.
    if (std::any_of(result->begin(), result->end(),
                    [](char c) { return is_forbidden_domain_code_point(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    // 4. Return result.
    return result;
}

}  // namespace

// https://url.spec.whatwg.org/#concept-host-parser
std::optional<std::string> parse_host(std::string_view input, bool is_opaque)
{
    // 1. If input starts with U+005B ([), then:
    if (!input.empty() && input.front() == '[') {
        // 1. If input does not end with U+005D (]), IPv6-unclosed validation error, return failure.
        if (input.size() < 2 || input.back() != ']')
            return std::nullopt;
        // 2. Return the result of IPv6 parsing input with its leading U+005B ([) and trailing U+005D (]) removed.
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return '[' + serialize_ipv6(*address) + ']';
    }
    // 2. If isOpaque is true, then return the result of opaque-host parsing input.
    if (is_opaque)
        return parse_opaque_host(input);
    // 3. Assert: input is not the empty string.
    // 4. Let domain be the result of running UTF-8 decode without BOM on the percent-decoding of input.
    std::string decoded = percent_decode(input);
    std::string domain;
    domain.reserve(decoded.size());
    for (char32_t c : utf8_decode(decoded))
        append_utf8(domain, c);
    // 5. Let asciiDomain be the result of running domain to ASCII with domain and false.
    auto ascii_domain = domain_to_ascii(domain);
    // 6. If asciiDomain is failure, then return failure.
    if (!ascii_domain)
        return std::nullopt;
    // 7. If asciiDomain ends in a number, then return the result of IPv4 parsing asciiDomain.
    if (ends_in_a_number(*ascii_domain)) {
        auto address = parse_ipv4(*ascii_domain);
        if (!address)
            return std::nullopt;
        return serialize_ipv4(*address);
    }
    // 8. Return asciiDomain.
    return ascii_domain;
}

}  // namespace url::detail
