// The keyring vault: the shared record as the secret of one Secret Service
// item, which the platform's other programs find by the same attributes.
// Each free function opens a Secret Service session of its own; a VaultSession
// keeps one for the several calls of one operation. None takes the device
// lock (callers that change the item hold it).
#pragma once

#include "shared_signin/record.h"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// One encrypted Secret Service session for the keyring calls of one operation,
// so that a read and the writes after it do not each negotiate their own.
// Opened by its first call (a failed opening is tried again by the next) and
// closed when it goes; used by one thread at a time.
class VaultSession {
public:
    explicit VaultSession(VaultIds ids);
    VaultSession(const VaultSession&) = delete;
    VaultSession& operator=(const VaultSession&) = delete;
    ~VaultSession();

    // As vault_read, vault_write, vault_delete and load_shared_record.
    std::expected<std::optional<std::string>, VaultError> read();
    std::expected<void, VaultError> write(std::string_view secret);
    std::expected<void, VaultError> remove();
    std::expected<std::optional<SharedRecord>, VaultError> load_record();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace shared_signin
