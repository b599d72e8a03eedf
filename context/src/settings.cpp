/*
 * Parses the built-in panel address once, on first use, and answers host questions from that one
 * parsed value.
 */
#include "context/settings.h"

#include "framework/app.h"

namespace vorla {

const url::Url& panel_url() {
    static const url::Url parsed = [] {
        const std::string address = panel_address();
        auto url = url::parse(address);
        if (!url || !url->host()) shell::fatal("invalid build setting: " + address);
        return std::move(*url);
    }();
    return parsed;
}

const std::string& panel_host() {
    // The dereference needs no test of its own, because panel_url ends the process when the host
    // is absent.
    static const std::string host = *panel_url().host();
    return host;
}

bool is_on_panel_host(const url::Url& address) {
    // An address without a host is refused, since an empty optional never equals a string.
    return address.scheme() == "https" && address.host() == panel_host();
}

}  // namespace vorla
