// The keyring vault: the shared record as the secret of one Secret Service
// item, which the platform's other programs find by the same attributes.
// Every call opens its own bus connection and Secret Service session; none
// takes the device lock (callers that change the item hold it).
#pragma once

#include "shared_signin/record.h"

#include <expected>
#include <optional>
#include <string>

namespace shared_signin {

struct SigninContext;

struct VaultIds {
    std::string service;
    std::string account;
};

// service "org.vorla.desktop.signin", account "shared".
VaultIds vault_ids();

// A handle on the item; contacts nobody yet.
struct VaultEntry {
    VaultIds ids;
    std::string target;  // always "default"
};

// Failure texts come from the Secret Service client; callers report "no-vault".
using VaultError = std::string;

std::expected<VaultEntry, VaultError> vault_entry(const VaultIds& ids);

// The item's secret as text; none when there is no matching item. A secret
// that is not UTF-8 is a failure.
std::expected<std::optional<std::string>, VaultError> vault_read(const VaultIds& ids);

// Replaces the secret of the one matching item, or creates it in the
// "default" collection.
std::expected<void, VaultError> vault_write(const VaultIds& ids, std::string_view secret);

// Deletes the matching item; no item is success.
std::expected<void, VaultError> vault_delete(const VaultIds& ids);

// The stored record, none when absent or not a valid record (the item is left
// as it is), or the keyring failure.
std::expected<std::optional<SharedRecord>, VaultError> load_shared_record(const VaultIds& ids);
std::expected<std::optional<SharedRecord>, VaultError> load_shared_record(const SigninContext& context);

}  // namespace shared_signin
