// The keyring vault against the test world's real gnome-keyring.
#include "shared_signin/context.h"
#include "shared_signin/vault.h"

#include "signin_test_support.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <fcntl.h>
#include <signal.h>

#include <fstream>
#include <map>

namespace {

using namespace shared_signin;
using signin_test::ScopedEnv;

// The token is 16 characters long; the corrupt sample with 15 characters and no updated_at must
// read as no record. Tests compare the stored secret with this text byte for byte and expect its
// user and token after loading, so change those checks together with it.
const std::string kRecordJson =
    R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":1735210000000})";

using Attrs = std::map<std::string, std::string>;

// The test's own view of the keyring, through libsecret's shared service.
class Keyring {
public:
    // ASSERT macros return from the function they stand in, which a constructor does not allow, so
    // a failure is recorded with ADD_FAILURE and the pointers not yet filled stay null.
    Keyring() {
        GError* error = nullptr;
        // The open session is what secrets travel over, for both create() and find(). The call
        // hands back a reference of our own, which the destructor gives up.
        service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (!service_) {
            ADD_FAILURE() << "no Secret Service in the test world: " << (error ? error->message : "?");
            g_clear_error(&error);
            return;
        }
        // An alias with no collection behind it can give null without setting an error, hence the
        // "?" in the message.
        collection_ = secret_collection_for_alias_sync(service_, SECRET_COLLECTION_DEFAULT,
                                                       SECRET_COLLECTION_NONE, nullptr, &error);
        if (!collection_) ADD_FAILURE() << "no default collection: " << (error ? error->message : "?");
        // g_clear_error does nothing when no error was set, so one call serves both outcomes.
        g_clear_error(&error);
    }
    ~Keyring() {
        // Either pointer may still be null after a failed constructor, and g_object_unref does not
        // accept null.
        if (collection_) g_object_unref(collection_);
        if (service_) g_object_unref(service_);
    }

    // Creates an item next to any that match (no replacing).
    void create(const Attrs& attrs, std::string_view secret, const char* content_type = "text/plain") {
        GHashTable* table = to_table(attrs);
        // The length goes along explicitly because a string_view need not end in a NUL byte.
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), content_type);
        GError* error = nullptr;
        SecretItem* item = secret_item_create_sync(collection_, nullptr, table, "test item", value,
                                                   SECRET_ITEM_CREATE_NONE, nullptr, &error);
        // EXPECT rather than ASSERT, so that the releases below still run when creation fails.
        EXPECT_NE(item, nullptr) << (error ? error->message : "?");
        g_clear_error(&error);
        if (item) g_object_unref(item);
        // The value and the table still belong to this function after the call, whether or not an
        // item was made.
        secret_value_unref(value);
        g_hash_table_unref(table);
    }

    // Plain copies of one item's data, valid after the libsecret objects they came from are
    // released.
    struct Found {
        Attrs attributes;
        std::string label;
        std::string secret;
        std::string content_type;
    };

    std::vector<Found> find(const Attrs& attrs) {
        GHashTable* table = to_table(attrs);
        GError* error = nullptr;
        // SECRET_SEARCH_ALL matters for the tests that count items: without it the search returns
        // one match at most, and a duplicate would go unseen. SECRET_SEARCH_LOAD_SECRETS fetches
        // the secrets in the same call; without it secret_item_get_secret below would have nothing
        // to give.
        GList* items = secret_service_search_sync(service_, nullptr, table,
                                                  static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                                                 SECRET_SEARCH_LOAD_SECRETS),
                                                  nullptr, &error);
        // A failed search yields an empty list, which looks like "no items" to the caller; this
        // check is what makes the test fail in that case.
        EXPECT_EQ(error, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        std::vector<Found> found;
        for (GList* l = items; l; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            Found f;
            GHashTable* item_attrs = secret_item_get_attributes(item);
            GHashTableIter iter;
            gpointer key, value;
            g_hash_table_iter_init(&iter, item_attrs);
            while (g_hash_table_iter_next(&iter, &key, &value)) {
                f.attributes[static_cast<char*>(key)] = static_cast<char*>(value);
            }
            // secret_item_get_attributes returned a reference of our own, and the strings were
            // copied in the loop, so the table can go now.
            g_hash_table_unref(item_attrs);
            char* label = secret_item_get_label(item);
            f.label = label ? label : "";
            g_free(label);
            // An item whose secret did not load keeps an empty secret and content type in the
            // result.
            if (SecretValue* secret = secret_item_get_secret(item)) {
                gsize length = 0;
                const char* bytes = secret_value_get(secret, &length);
                // Copying by length keeps bytes that a C string would cut off, such as an embedded
                // NUL.
                f.secret.assign(bytes, length);
                f.content_type = secret_value_get_content_type(secret);
                secret_value_unref(secret);
            }
            found.push_back(std::move(f));
        }
        // Drops the reference on each item as well as the list nodes.
        g_list_free_full(items, g_object_unref);
        g_hash_table_unref(table);
        return found;
    }

private:
    static GHashTable* to_table(const Attrs& attrs) {
        // The table owns its keys and values: both are duplicated on insertion and freed with
        // g_free when the table goes. It therefore does not depend on `attrs` staying alive, and
        // the caller must unref it.
        GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
        for (const auto& [k, v] : attrs) g_hash_table_insert(table, g_strdup(k.c_str()), g_strdup(v.c_str()));
        return table;
    }
    // Both are owned references, null until the constructor has obtained them.
    SecretService* service_ = nullptr;
    SecretCollection* collection_ = nullptr;
};

// Each test uses an account of its own, so leftovers never meet.
VaultIds ids_for_test() {
    // current_test_info() is null outside a running test, so this must be called from a test body.
    // In WriteReadReplaceDelete the account becomes "test-WriteReadReplaceDelete".
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return VaultIds{"org.vorla.desktop.signin", std::string("test-") + info->name()};
}

// Leaves out "target" on purpose of matching: a search on these two attributes finds items that
// carry a target as well as legacy items that have none.
Attrs lookup_attrs(const VaultIds& ids) { return {{"service", ids.service}, {"username", ids.account}}; }

TEST(SigninVault, Ids) {
    const VaultIds ids = vault_ids();
    EXPECT_EQ(ids.service, "org.vorla.desktop.signin");
    EXPECT_EQ(ids.account, "shared");
    const auto entry = vault_entry(ids);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->target, "default");
    EXPECT_FALSE(vault_entry(VaultIds{"", "shared"}).has_value());
}

// Follows one account from no item through a first write and a replacement to deletion, checking
// each change both through the vault functions and through the separate Keyring view.
TEST(SigninVault, WriteReadReplaceDelete) {
    Keyring keyring;
    const VaultIds ids = ids_for_test();

    auto none = load_shared_record(ids);
    // Two layers of result: the outer one says whether the keyring could be asked, the inner one
    // whether a record was there. A missing item is a success holding nothing.
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_FALSE(none->has_value());
    EXPECT_TRUE(vault_delete(ids).has_value());  // no item is no failure

    ASSERT_TRUE(vault_write(ids, kRecordJson).has_value());
    auto loaded = load_shared_record(ids);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->user_id, "u1");
    EXPECT_EQ((*loaded)->refresh_token, "abcdefghijklmnop");
    EXPECT_EQ((*loaded)->updated_at, 1735210000000);

    auto items = keyring.find(lookup_attrs(ids));
    ASSERT_EQ(items.size(), 1u);
    // gnome-keyring adds the generic schema name itself, and the proxy may
    // or may not have seen that change yet; it is not ours to compare.
    items[0].attributes.erase("xdg:schema");
    // The whole map is compared, so an attribute added by the vault later fails here until it is
    // listed.
    EXPECT_EQ(items[0].attributes, (Attrs{{"service", ids.service},
                                          {"username", ids.account},
                                          {"target", "default"},
                                          {"application", "vorla-shared-signin"}}));
    // The label reads account@service:target, then the application name and version in brackets.
    // The version is part of the expected text, so a change of it in the label has to be made here
    // too.
    EXPECT_EQ(items[0].label, ids.account + "@org.vorla.desktop.signin:default (vorla-shared-signin 0.1.0)");
    EXPECT_EQ(items[0].secret, kRecordJson);
    EXPECT_EQ(items[0].content_type, "text/plain");

    // Its updated_at of 7 is far below the 1735210000000 already stored, so the check also shows
    // that vault_write replaces a record whatever the two times are.
    const std::string newer = R"({"v":1,"user_id":"u2","refresh_token":"qrstuvwxyzabcdef","updated_at":7})";
    ASSERT_TRUE(vault_write(ids, newer).has_value());
    items = keyring.find(lookup_attrs(ids));
    ASSERT_EQ(items.size(), 1u);  // replaced, not added
    EXPECT_EQ(items[0].secret, newer);

    ASSERT_TRUE(vault_delete(ids).has_value());
    EXPECT_TRUE(keyring.find(lookup_attrs(ids)).empty());
    auto after = load_shared_record(ids);
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(after->has_value());
}

TEST(SigninVault, ContextLoadUsesItsIds) {
    Keyring keyring;
    const VaultIds ids = ids_for_test();
    ASSERT_TRUE(vault_write(ids, kRecordJson).has_value());
    signin_test::TempDir dir;
    SigninContext context = make_signin_context(dir.path());
    // Has to come before the load: the record was written under this test's own ids, and the
    // overload taking a context looks under the ids in context.vault.
    context.vault = ids;
    auto loaded = load_shared_record(context);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->has_value());
    ASSERT_TRUE(vault_delete(ids).has_value());
}

// What the hand-off does: one session reads, writes twice and deletes, and
// each change is what every other client of the keyring sees at once.
TEST(SigninVault, OneSessionServesAReadAndTheChangesAfterIt) {
    Keyring keyring;
    const VaultIds ids = ids_for_test();
    // The same session object is used up to the end, so each read after a write or removal also
    // shows that the session does not answer from an older state.
    VaultSession session(ids);

    auto none = session.load_record();
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_FALSE(none->has_value());
    ASSERT_TRUE(session.write(kRecordJson).has_value());
    auto loaded = session.load_record();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->user_id, "u1");

    const std::string newer = R"({"v":1,"user_id":"u2","refresh_token":"qrstuvwxyzabcdef","updated_at":7})";
    ASSERT_TRUE(session.write(newer).has_value());
    auto items = keyring.find(lookup_attrs(ids));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, newer);
    EXPECT_EQ(vault_read(ids).value_or(std::nullopt).value_or("<none>"), newer);

    ASSERT_TRUE(session.remove().has_value());
    EXPECT_TRUE(keyring.find(lookup_attrs(ids)).empty());
    auto gone = session.read();
    ASSERT_TRUE(gone.has_value());
    EXPECT_FALSE(gone->has_value());
}

TEST(SigninVault, LegacyItemWithoutTargetIsFoundReplacedAndDeleted) {
    Keyring keyring;
    const VaultIds ids = ids_for_test();
    // Made directly through libsecret with service and username alone, since vault_write adds a
    // target to items it creates.
    keyring.create(lookup_attrs(ids), kRecordJson);

    auto loaded = load_shared_record(ids);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->user_id, "u1");

    const std::string newer = R"({"v":1,"user_id":"u3","refresh_token":"ABCDEFGHIJKLMNOP","updated_at":9})";
    ASSERT_TRUE(vault_write(ids, newer).has_value());
    auto items = keyring.find(lookup_attrs(ids));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, newer);
    EXPECT_EQ(items[0].attributes.count("target"), 0u);  // the old item, its secret replaced

    ASSERT_TRUE(vault_delete(ids).has_value());
    EXPECT_TRUE(keyring.find(lookup_attrs(ids)).empty());
}

// With two equally good matches the vault must not pick one: reading, writing and deleting each
// return an error with some text, and both items stay.
TEST(SigninVault, TwoMatchingItemsFailEveryOperation) {
    Keyring keyring;
    for (const bool with_target : {true, false}) {
        SCOPED_TRACE(with_target ? "with target" : "legacy");
        VaultIds ids = ids_for_test();
        // The passes need separate accounts. The first pass leaves its two items in place, and the
        // legacy lookup, which names no target, would otherwise match four.
        ids.account += with_target ? "-t" : "-l";
        Attrs attrs = lookup_attrs(ids);
        if (with_target) attrs["target"] = "default";
        keyring.create(attrs, kRecordJson);
        keyring.create(attrs, kRecordJson);

        const auto read = load_shared_record(ids);
        ASSERT_FALSE(read.has_value());
        EXPECT_FALSE(read.error().empty());
        const auto write = vault_write(ids, kRecordJson);
        ASSERT_FALSE(write.has_value());
        EXPECT_FALSE(write.error().empty());
        const auto erase = vault_delete(ids);
        ASSERT_FALSE(erase.has_value());
        EXPECT_FALSE(erase.error().empty());
        EXPECT_EQ(keyring.find(lookup_attrs(ids)).size(), 2u);  // both untouched
    }
}

TEST(SigninVault, CorruptSecretReadsAsNoneAndStays) {
    Keyring keyring;
    const VaultIds ids = ids_for_test();
    // Each pass overwrites the item of the pass before, so the count stays at one throughout and a
    // single delete at the end is enough.
    for (const std::string& corrupt :
         {std::string("not json"), std::string(R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmno"})"),
          std::string(R"(["ignored"])"), std::string()}) {
        ASSERT_TRUE(vault_write(ids, corrupt).has_value());
        const auto loaded = load_shared_record(ids);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        // Unreadable content is not an error: the load succeeds and reports no record, while the
        // stored text stays as it was.
        EXPECT_FALSE(loaded->has_value()) << corrupt;
        const auto items = keyring.find(lookup_attrs(ids));
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].secret, corrupt);
        const auto raw = vault_read(ids);
        ASSERT_TRUE(raw.has_value());
        EXPECT_EQ(raw->value_or("<none>"), corrupt);
    }
    ASSERT_TRUE(vault_delete(ids).has_value());
}

TEST(SigninVault, SecretThatIsNotUtf8IsAKeyringFailure) {
    Keyring keyring;
    const VaultIds ids = ids_for_test();
    Attrs attrs = lookup_attrs(ids);
    attrs["target"] = "default";
    // The byte 0xFF never occurs in UTF-8. Unlike text that is merely not a record, this makes the
    // load itself fail.
    keyring.create(attrs, "{\"v\":1,\"user_id\":\"\xFF\"}", "application/octet-stream");
    const auto loaded = load_shared_record(ids);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_FALSE(loaded.error().empty());
    // Deleting does not depend on the secret being readable.
    ASSERT_TRUE(vault_delete(ids).has_value());
}

// A session bus of our own that offers no services and starts none.
class BareBus {
public:
    // Writes a configuration, starts dbus-daemon on it and reads the address it prints. The
    // configuration names no service directory, so the bus has nothing to start on request. If a
    // step fails, the address stays empty, which the test checks before going on.
    BareBus() {
        const std::string config_path = dir_.path() / "bus.conf";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the daemon reads it.
        std::ofstream(config_path) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << dir_.path().string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        int fds[2];
        // Close-on-exec keeps the pipe's original ends out of the daemon; the copy that adddup2
        // makes on descriptor 1 does not carry the flag and stays open there.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // its rlimit notice
        std::string config_arg = "--config-file=" + config_path;
        // --nofork keeps the daemon in the process we spawned, so pid_ is the one to signal and
        // wait for later.
        char* argv[] = {const_cast<char*>("dbus-daemon"), config_arg.data(), const_cast<char*>("--nofork"),
                        const_cast<char*>("--print-address=1"), nullptr};
        if (::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        char buffer[512];
        std::string line;
        // Reads may return part of a line, so pieces are joined until a newline arrives. Our own
        // write end is closed by now; that is why a daemon that exits early, or never started,
        // ends the loop with a read of 0 instead of blocking it.
        for (ssize_t n; line.find('\n') == std::string::npos && (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
            line.append(buffer, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        address_ = line.substr(0, line.find('\n'));
    }
    ~BareBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Waiting here reaps the daemon before dir_, destroyed after this body, removes the
            // folder with its socket.
            signin_test::wait_exit(pid_);
        }
    }
    const std::string& address() const { return address_; }

private:
    signin_test::TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
};

// Runs in a process of its own: GLib shares one session-bus connection in a
// process while anything holds it, so a changed address only surely counts in
// a fresh process.
TEST(SigninVault, DISABLED_NoSecretServiceChild) {
    // The parent judges this test by the exit status of its process, so each failed check here
    // shows up there as a status other than 0.
    const VaultIds ids{"org.vorla.desktop.signin", "test-no-service"};
    const auto read = load_shared_record(ids);
    ASSERT_FALSE(read.has_value());
    EXPECT_FALSE(read.error().empty());
    const auto write = vault_write(ids, kRecordJson);
    ASSERT_FALSE(write.has_value());
    EXPECT_FALSE(write.error().empty());
    const auto erase = vault_delete(ids);
    ASSERT_FALSE(erase.has_value());
    EXPECT_FALSE(erase.error().empty());
}

TEST(SigninVault, NoSecretServiceFailsWithAText) {
    BareBus bare;
    ASSERT_FALSE(bare.address().empty()) << "dbus-daemon gave no address";
    // Two ways to have no service: a working bus on which nobody offers one, and an address where
    // no bus listens.
    for (const std::string& address : {bare.address(), std::string("unix:path=/nonexistent/vorla-bus")}) {
        SCOPED_TRACE(address);
        // The name must match the child test exactly, because GoogleTest by default treats a
        // filter that selects nothing as a pass. The address given here replaces the inherited one
        // in the child's environment.
        const pid_t child = signin_test::spawn_self("SigninVault.DISABLED_NoSecretServiceChild",
                                                    {{"DBUS_SESSION_BUS_ADDRESS", address}});
        // Stops before wait_exit on -1, since waitpid would take that as "any child", which
        // includes the bus daemon.
        ASSERT_GT(child, 0);
        EXPECT_EQ(signin_test::wait_exit(child), 0);
    }
}

}  // namespace
