#include "framework/config.h"

#include <charconv>

namespace shell {

namespace {
std::expected<std::uint64_t, std::string> number(std::string_view part, std::string_view whole) {
    // Semantic versions forbid leading zeros and signs.
    if (part.empty() || (part.size() > 1 && part[0] == '0'))
        return std::unexpected("invalid version: " + std::string(whole));
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || end != part.data() + part.size())
        return std::unexpected("invalid version: " + std::string(whole));
    return value;
}
}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = core.substr(plus + 1);
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = core.substr(dash + 1);
        core = core.substr(0, dash);
    }
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = core.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::unexpected("invalid version: " + std::string(text));
        auto n = number(core.substr(0, dot), text);
        if (!n) return std::unexpected(n.error());
        *fields[i] = *n;
        core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
    }
    return v;
}

std::string SemVer::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) s += "-" + pre;
    if (!build.empty()) s += "+" + build;
    return s;
}

}  // namespace shell
