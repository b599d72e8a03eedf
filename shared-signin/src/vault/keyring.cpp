// The vault over libsecret. A VaultSession opens one Secret Service proxy and
// session, which must be the encrypted DH one, for the calls of one operation.
#include "shared_signin/context.h"
#include "shared_signin/text.h"
#include "shared_signin/vault.h"

#include "gobject_ref.h"

// For secret_service_get_session_dbus_path, the one way to close our session.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <utility>

namespace shared_signin {
namespace {

using detail::ErrorSlot;
using detail::GRef;
using detail::ObjectList;
using detail::PrivateMainContext;
using detail::ThreadDefaultContext;

constexpr const char* kTarget = "default";
constexpr const char* kApplication = "vorla-shared-signin";
constexpr const char* kClientNameAndVersion = "vorla-shared-signin 0.1.0";
constexpr const char* kEncryptedSession = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, ValueDeleter>;

// The table borrows the strings; they must outlive it.
Attributes attributes(std::initializer_list<std::pair<const char*, const std::string*>> entries) {
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    for (const auto& [key, value] : entries) {
        g_hash_table_insert(table.get(), const_cast<char*>(key), const_cast<char*>(value->c_str()));
    }
    return table;
}

// The service must outlive every item taken from it. libsecret never closes
// the Secret Service session it opened, and the daemon keeps it as long as the
// bus connection lives (the whole process), so it is closed here.
struct Session {
    Session() = default;
    Session(Session&&) noexcept = default;
    Session& operator=(Session&&) noexcept = default;
    ~Session() {
        if (!service) return;
        const char* path = secret_service_get_session_dbus_path(service.get());
        if (!path) return;
        GVariant* reply = g_dbus_connection_call_sync(
            g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get())), g_dbus_proxy_get_name(G_DBUS_PROXY(service.get())),
            path, "org.freedesktop.Secret.Session", "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000,
            nullptr, nullptr);  // a session that cannot be closed dies with the connection anyway
        if (reply) g_variant_unref(reply);
    }

    GRef<SecretService> service;
};

std::expected<Session, VaultError> open_session() {
    Session session;
    ErrorSlot error;
    // A proxy and a Secret Service session of our own, not libsecret's shared
    // instance, so no state is carried from one operation to the next.
    session.service = GRef<SecretService>::adopt(secret_service_open_sync(
        SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (!session.service) return std::unexpected(error.text("cannot open the Secret Service"));

    // libsecret quietly falls back to a plain session; the secret must not
    // cross the bus in the clear.
    const char* algorithm = secret_service_get_session_algorithms(session.service.get());
    if (!algorithm || std::string_view(algorithm) != kEncryptedSession) {
        return std::unexpected(VaultError("the Secret Service offers no encrypted session"));
    }
    return session;
}

std::expected<void, VaultError> unlock(SecretService* service, gpointer object) {
    GList objects{object, nullptr, nullptr};
    GList* unlocked = nullptr;
    ErrorSlot error;
    const gint count = secret_service_unlock_sync(service, &objects, nullptr, &unlocked, error.out());
    ObjectList unlocked_list(unlocked);
    if (error.failed()) return std::unexpected(error.text("cannot unlock the keyring"));
    if (count < 1) return std::unexpected(VaultError("the keyring was not unlocked"));
    return {};
}

std::expected<GRef<SecretCollection>, VaultError> default_collection(SecretService* service) {
    ErrorSlot error;
    auto collection = GRef<SecretCollection>::adopt(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (error.failed()) return std::unexpected(error.text("cannot open the default collection"));
    return collection;  // empty when the alias names no collection
}

// One matching item, unlocked; none; or a failure (two or more match).
std::expected<GRef<SecretItem>, VaultError> take_single(SecretService* service, const ObjectList& items) {
    if (items.size() > 1) {
        return std::unexpected(VaultError("ambiguous: " + std::to_string(items.size()) +
                                          " keyring items match the shared sign-in entry"));
    }
    if (items.size() == 0) return GRef<SecretItem>();
    auto item = GRef<SecretItem>::retain(static_cast<SecretItem*>(items.get()->data));
    if (secret_item_get_locked(item.get())) {
        if (auto unlocked = unlock(service, item.get()); !unlocked) return std::unexpected(unlocked.error());
    }
    return item;
}

std::expected<GRef<SecretItem>, VaultError> find_item(const Session& session, const VaultEntry& entry) {
    SecretService* service = session.service.get();
    {
        const auto attrs = attributes(
            {{"target", &entry.target}, {"service", &entry.ids.service}, {"username", &entry.ids.account}});
        ErrorSlot error;
        ObjectList items(secret_service_search_sync(service, nullptr, attrs.get(), SECRET_SEARCH_ALL, nullptr,
                                                    error.out()));
        if (error.failed()) return std::unexpected(error.text("cannot search the keyring"));
        if (items.size() > 0) return take_single(service, items);
    }

    // Items that older clients wrote without a "target" live in the default collection.
    auto collection = default_collection(service);
    if (!collection) return std::unexpected(collection.error());
    if (!*collection) return GRef<SecretItem>();
    const auto attrs = attributes({{"service", &entry.ids.service}, {"username", &entry.ids.account}});
    ErrorSlot error;
    ObjectList items(secret_collection_search_sync(collection->get(), nullptr, attrs.get(), SECRET_SEARCH_ALL,
                                                   nullptr, error.out()));
    if (error.failed()) return std::unexpected(error.text("cannot search the keyring"));
    return take_single(service, items);
}

Value text_value(std::string_view secret) {
    return Value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
}

std::string item_label(const VaultEntry& entry) {
    return entry.ids.account + "@" + entry.ids.service + ":" + entry.target + " (" + kClientNameAndVersion + ")";
}

}  // namespace

VaultIds vault_ids() { return VaultIds{"org.vorla.desktop.signin", "shared"}; }

std::expected<VaultEntry, VaultError> vault_entry(const VaultIds& ids) {
    if (ids.service.empty() || ids.account.empty()) {
        return std::unexpected(VaultError("the keyring entry needs a service and an account"));
    }
    return VaultEntry{ids, kTarget};
}

namespace {

std::expected<std::optional<std::string>, VaultError> read_secret(const Session& session, const VaultEntry& entry) {
    const auto item = find_item(session, entry);
    if (!item) return std::unexpected(item.error());
    if (!*item) return std::optional<std::string>();

    ErrorSlot error;
    if (!secret_item_load_secret_sync(item->get(), nullptr, error.out())) {
        return std::unexpected(error.text("cannot read the keyring item"));
    }
    const Value value(secret_item_get_secret(item->get()));
    if (!value) return std::unexpected(VaultError("the keyring item holds no secret"));
    gsize length = 0;
    const char* bytes = secret_value_get(value.get(), &length);
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    if (!is_valid_utf8(text)) return std::unexpected(VaultError("the keyring secret is not valid UTF-8"));
    return std::optional<std::string>(std::move(text));
}

std::expected<void, VaultError> write_secret(const Session& session, const VaultEntry& entry,
                                             std::string_view secret) {
    const auto item = find_item(session, entry);
    if (!item) return std::unexpected(item.error());

    const Value value = text_value(secret);
    if (*item) {
        ErrorSlot error;
        if (!secret_item_set_secret_sync(item->get(), value.get(), nullptr, error.out())) {
            return std::unexpected(error.text("cannot write the keyring item"));
        }
        return {};
    }

    auto collection = default_collection(session.service.get());
    if (!collection) return std::unexpected(collection.error());
    if (!*collection) return std::unexpected(VaultError("the keyring has no default collection"));
    if (secret_collection_get_locked(collection->get())) {
        if (auto unlocked = unlock(session.service.get(), collection->get()); !unlocked) {
            return std::unexpected(unlocked.error());
        }
    }
    const std::string application = kApplication;
    const auto attrs = attributes({{"service", &entry.ids.service},
                                   {"username", &entry.ids.account},
                                   {"target", &entry.target},
                                   {"application", &application}});
    const std::string label = item_label(entry);
    ErrorSlot error;
    auto created = GRef<SecretItem>::adopt(secret_item_create_sync(collection->get(), nullptr, attrs.get(),
                                                                   label.c_str(), value.get(),
                                                                   SECRET_ITEM_CREATE_REPLACE, nullptr, error.out()));
    if (!created) return std::unexpected(error.text("cannot create the keyring item"));
    return {};
}

std::expected<void, VaultError> delete_item(const Session& session, const VaultEntry& entry) {
    const auto item = find_item(session, entry);
    if (!item) return std::unexpected(item.error());
    if (!*item) return {};
    ErrorSlot error;
    if (!secret_item_delete_sync(item->get(), nullptr, error.out())) {
        return std::unexpected(error.text("cannot delete the keyring item"));
    }
    return {};
}

}  // namespace

struct VaultSession::Impl {
    VaultIds ids;
    // Every call of this session runs with it as the thread's default, and
    // the proxy's signal subscriptions stay on it until the session closes.
    PrivateMainContext main_context;
    std::optional<Session> session;

    ~Impl() {
        if (!session) return;
        ThreadDefaultContext in_context(main_context);
        session.reset();
    }

    // Runs one call on the open session, opening it first when needed; the
    // entry is checked before anybody is contacted.
    template <class Call>
    auto with_session(Call&& call) -> decltype(call(std::declval<const Session&>(), std::declval<const VaultEntry&>())) {
        const auto entry = vault_entry(ids);
        if (!entry) return std::unexpected(entry.error());
        ThreadDefaultContext in_context(main_context);
        if (!session) {
            auto opened = open_session();
            if (!opened) return std::unexpected(opened.error());
            session.emplace(std::move(*opened));
        }
        return call(*session, *entry);
    }
};

VaultSession::VaultSession(VaultIds ids) : impl_(std::make_unique<Impl>()) { impl_->ids = std::move(ids); }
VaultSession::~VaultSession() = default;

std::expected<std::optional<std::string>, VaultError> VaultSession::read() {
    return impl_->with_session(read_secret);
}

std::expected<void, VaultError> VaultSession::write(std::string_view secret) {
    return impl_->with_session(
        [secret](const Session& session, const VaultEntry& entry) { return write_secret(session, entry, secret); });
}

std::expected<void, VaultError> VaultSession::remove() { return impl_->with_session(delete_item); }

std::expected<std::optional<SharedRecord>, VaultError> VaultSession::load_record() {
    const auto secret = read();
    if (!secret) return std::unexpected(secret.error());
    if (!*secret) return std::optional<SharedRecord>();
    // A corrupt record counts as absent; the item stays for whoever replaces it.
    return shared_record_from_json(**secret);
}

std::expected<std::optional<std::string>, VaultError> vault_read(const VaultIds& ids) {
    return VaultSession(ids).read();
}

std::expected<void, VaultError> vault_write(const VaultIds& ids, std::string_view secret) {
    return VaultSession(ids).write(secret);
}

std::expected<void, VaultError> vault_delete(const VaultIds& ids) { return VaultSession(ids).remove(); }

std::expected<std::optional<SharedRecord>, VaultError> load_shared_record(const VaultIds& ids) {
    return VaultSession(ids).load_record();
}

std::expected<std::optional<SharedRecord>, VaultError> load_shared_record(const SigninContext& context) {
    return load_shared_record(context.vault);
}

}  // namespace shared_signin
