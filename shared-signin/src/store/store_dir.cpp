#include "shared_signin/store.h"
#include "shared_signin/text.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace shared_signin {
namespace {

// Unset and set-but-empty are the same for every variable read here.
const char* env_nonempty(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

bool shared_signin_enabled() {
    const char* value = std::getenv("VORLA_SHARED_SIGNIN");
    if (!value || !is_valid_utf8(value)) return true;
    return trim_white_space(value) != "0";
}

std::string signin_store_dir_name(std::string_view home_utf8) {
    // The low half of the 64-bit FNV-1a basis and prime; every program of the
    // platform derives the same folder name from them.
    std::uint32_t hash = 0x84222325u;
    for (const char c : home_utf8) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x1B3u;
    }
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(hash));
    return std::string("vorla-signin-") + digits;
}

std::filesystem::path signin_store_dir() {
    if (const char* dir = env_nonempty("VORLA_SIGNIN_DIR")) return std::filesystem::path(dir);

    std::filesystem::path base;
    if (const char* runtime = env_nonempty("XDG_RUNTIME_DIR")) {
        base = runtime;
    } else if (const char* tmp = env_nonempty("TMPDIR")) {
        base = tmp;
    } else {
        base = "/tmp";
    }

    const char* home = std::getenv("HOME");
    const std::string_view home_text = home && is_valid_utf8(home) ? home : "";
    return base / signin_store_dir_name(home_text);
}

SignedOutAt now_ms() {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
    return static_cast<SignedOutAt>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace shared_signin
