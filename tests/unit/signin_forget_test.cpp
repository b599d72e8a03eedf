// The shared sign-out against the world's keyring and HTTPS test server.
#include "shared_signin/forget.h"
#include "shared_signin/record.h"

#include "build_settings.h"
#include "signin_test_support.h"
#include "test_server.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <fstream>
#include <limits>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace shared_signin;
using namespace std::chrono_literals;
using harness::Reply;
using harness::TestServer;
using signin_test::TempDir;

// Drives forget_shared and checks the traces it leaves: the keyring item, the signed-out-at
// marker, the device.lock file and the logout requests the server received. The fixture supplies a
// server, a temporary store and a context whose keyring account carries the test's name, so tests
// do not meet in the shared keyring. A test first arranges record, marker or lock, then signs out
// once or more and compares. Cases that need a process of their own are DISABLED_ tests, started
// by name through spawn_self with the store path in the environment.
const std::string kRefresh = "REFRESH-token-0123456789";

// Works only while a test is running, since the account is made from its name, as in
// "forget-HeldLockIsBusyAndTouchesNothing".
VaultIds ids_for_test() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return VaultIds{"org.vorla.desktop.signin", std::string("forget-") + info->name()};
}

// Returns void because the ASSERT_ macros can only be used in such functions.
void store_record(const VaultIds& ids) {
    const auto record = shared_record_new("u1", kRefresh);
    ASSERT_TRUE(record);
    ASSERT_TRUE(vault_write(ids, shared_record_to_json(*record)).has_value());
}

// The outer result says whether the keyring could be read, the inner one whether an item was
// there. A failed read is reported as a test failure and then counts as no item.
bool has_item(const VaultIds& ids) {
    const auto secret = vault_read(ids);
    EXPECT_TRUE(secret.has_value());
    return secret && secret->has_value();
}

// gtest builds a new fixture for each test, so server, request list and folder start fresh. The
// keyring does not, which is why tests that leave an item behind delete it themselves.
class SigninForget : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = TestServer::start();
        // A fatal failure in SetUp keeps the test body from running, so server_ is set wherever a
        // body uses it.
        ASSERT_TRUE(started.has_value()) << started.error();
        server_ = std::move(*started);
        // The default answer accepts the logout; a test wanting a refusal sets the route again.
        server_->route("POST", "/api/auth/logout", Reply{204, ""});
    }

    // Each call gives a new context on the same store and keyring account, so a test can change
    // timeouts or the client in its own copy.
    SigninContext context() {
        SigninContext c = make_signin_context(dir_.path() / "store");
        c.vault = ids_for_test();
        return c;
    }

    // Picks out the logout posts, so other requests to the server do not disturb the counts.
    std::vector<harness::Request> logouts() const {
        std::vector<harness::Request> found;
        for (auto& r : server_->requests()) {
            if (r.method == "POST" && r.path == "/api/auth/logout") found.push_back(r);
        }
        return found;
    }

    std::filesystem::path store() const { return dir_.path() / "store"; }

    TempDir dir_;
    std::unique_ptr<TestServer> server_;
};

TEST_F(SigninForget, ValidRecordIsLoggedOutDeletedAndMarked) {
    auto ctx = context();
    store_record(ctx.vault);
    // The marker is taken from the clock during the call, so it must lie between the readings
    // before and after.
    const SignedOutAt before = now_ms();
    const auto result = forget_shared(ctx);
    const SignedOutAt after = now_ms();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->had_record);
    EXPECT_FALSE(has_item(ctx.vault));

    const auto sent = logouts();
    ASSERT_EQ(sent.size(), 1u);
    // Compared as text, so the order of the keys and the absence of spaces count too.
    EXPECT_EQ(sent[0].body, R"({"everywhere":true,"refreshToken":")" + kRefresh + "\"}");

    const SignedOutAt marker = read_signed_out_at(store());
    EXPECT_GE(marker, before);
    EXPECT_LE(marker, after);
    // The value handed to the caller must be the one on disk.
    EXPECT_EQ(result->marker, marker);
    EXPECT_FALSE(std::filesystem::exists(store() / "device.lock"));
}

// What stands in the marker's place so that even root cannot write it: a
// folder, a symbolic link (never followed), or the file bind-mounted read-only
// onto itself. A read-only store folder is no case for root, which writes
// there anyway.
enum class Unwritable { folder, link, read_only_mount };

// Folder and link need the marker's place to be empty, while the read-only mount needs a file
// already there.
void make_unwritable(const std::filesystem::path& store, Unwritable how) {
    const auto marker = store / "signed-out-at";
    switch (how) {
    case Unwritable::folder: std::filesystem::create_directories(marker); break;
    // The link's target does not exist, so a writer that followed it would create "elsewhere" and
    // seem to succeed.
    case Unwritable::link: std::filesystem::create_symlink(store / "elsewhere", marker); break;
    case Unwritable::read_only_mount:
        // The first mount lays the file over itself; the second makes that mount read-only. Both
        // need the right to mount.
        ASSERT_EQ(std::system(("mount --bind '" + marker.string() + "' '" + marker.string() + "' && mount -o remount,bind,ro '" +
                               marker.string() + "'").c_str()),
                  0);
        break;
    }
}

TEST_F(SigninForget, AMarkerThatCannotBeWrittenIsNoSuccess) {
    for (const auto how : {Unwritable::folder, Unwritable::link, Unwritable::read_only_mount}) {
        SCOPED_TRACE(static_cast<int>(how));
        // Clears what the previous round put in the marker's place. The mount comes last in the
        // list and is undone at the end of its round.
        std::filesystem::remove_all(store());
        std::filesystem::create_directories(store());
        // Also leaves the file that the mount is laid over; the next line removes it for the other
        // two.
        write_signed_out_at(store(), 42);
        if (how != Unwritable::read_only_mount) std::filesystem::remove(store() / "signed-out-at");
        make_unwritable(store(), how);

        auto ctx = context();
        store_record(ctx.vault);
        // The server keeps its request list across the three rounds, so each round looks only at
        // the growth.
        const auto before = logouts().size();
        std::vector<SignedOutAt> told;
        const auto result = forget_shared(ctx, [&](SignedOutAt value) { told.push_back(value); });
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), ForgetError::no_marker);
        EXPECT_STREQ(forget_error_code(result.error()), "no-marker");
        // The record is gone and the server was asked all the same.
        EXPECT_FALSE(has_item(ctx.vault));
        EXPECT_EQ(logouts().size(), before + 1);
        // The callback hears the new value once, although storing it fails.
        EXPECT_EQ(told.size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(store() / "device.lock"));
        if (how == Unwritable::read_only_mount) {
            // The old value is still readable through the mount, which shows that nothing was
            // written.
            EXPECT_EQ(read_signed_out_at(store()), 42);
            // The mount must go before the temporary folder can be deleted.
            EXPECT_EQ(::umount((store() / "signed-out-at").c_str()), 0);
        }
    }
}

TEST_F(SigninForget, AMarkerAtTheTopOfTheRangeCannotAdvance) {
    // The marker has to grow, and no larger value exists: old + 1 would overflow.
    write_signed_out_at(store(), std::numeric_limits<SignedOutAt>::max());
    auto ctx = context();
    bool told = false;
    const auto result = forget_shared(ctx, [&](SignedOutAt) { told = true; });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ForgetError::no_marker);
    // Unlike a failed write, this is refused before the callback hears of a value.
    EXPECT_FALSE(told);
}

TEST_F(SigninForget, NoItemStillAdvancesTheMarker) {
    auto ctx = context();
    const SignedOutAt before = now_ms();
    const auto result = forget_shared(ctx);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->had_record);
    EXPECT_TRUE(logouts().empty());
    EXPECT_GE(read_signed_out_at(store()), before);

    // A marker ahead of the clock moves on by one.
    const SignedOutAt future = now_ms() + 3'600'000;
    write_signed_out_at(store(), future);
    ASSERT_TRUE(forget_shared(ctx).has_value());
    EXPECT_EQ(read_signed_out_at(store()), future + 1);
    ASSERT_TRUE(forget_shared(ctx).has_value());
    EXPECT_EQ(read_signed_out_at(store()), future + 2);
}

TEST_F(SigninForget, CorruptItemIsDeletedWithoutARequest) {
    auto ctx = context();
    // The first text is not JSON at all; the second is, but it does not make a record.
    for (const std::string& corrupt : {std::string("not json"), std::string(R"({"v":2})")}) {
        ASSERT_TRUE(vault_write(ctx.vault, corrupt).has_value());
        const auto result = forget_shared(ctx);
        ASSERT_TRUE(result.has_value());
        // had_record speaks of a usable record, so it stays false although an item was found and
        // deleted.
        EXPECT_FALSE(result->had_record);
        EXPECT_FALSE(has_item(ctx.vault));
    }
    EXPECT_TRUE(logouts().empty());
    EXPECT_GT(read_signed_out_at(store()), 0);
}

TEST_F(SigninForget, ServerUnreachableOrRefusingStillSignsOutHere) {
    for (const bool reachable : {false, true}) {
        SCOPED_TRACE(reachable ? "refusing" : "unreachable");
        auto ctx = context();
        // Sends the request to another port than the test server's, so the server does not see it.
        if (!reachable) ctx.http = signin_http_client("https://" + std::string(test_settings::kPanelHost) + ":1");
        server_->route("POST", "/api/auth/logout", Reply{401, "{}"});
        store_record(ctx.vault);
        // In the second round this is the marker left by the first, which the sign-out must pass
        // even within the same millisecond.
        const SignedOutAt old = read_signed_out_at(store());
        const auto result = forget_shared(ctx);
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(result->had_record);
        EXPECT_FALSE(has_item(ctx.vault));
        EXPECT_GT(read_signed_out_at(store()), old);
    }
    // Two rounds ran but only the refusing one reached the server, and it was asked just once.
    EXPECT_EQ(logouts().size(), 1u);
}

TEST_F(SigninForget, HeldLockIsBusyAndTouchesNothing) {
    auto ctx = context();
    // Zero seconds plus 300,000,000 ns makes a wait of 0.3 s, so the test is not held up by the
    // lock.
    ctx.lock_timeout_secs = 0;
    ctx.lock_timeout_nanos = 300'000'000;
    store_record(ctx.vault);
    write_signed_out_at(store(), 42);
    std::ofstream(store() / "device.lock") << "1\n";  // fresh: another program holds it

    const auto result = forget_shared(ctx);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ForgetError::busy);
    EXPECT_STREQ(forget_error_code(result.error()), "busy");
    EXPECT_TRUE(has_item(ctx.vault));
    EXPECT_EQ(read_signed_out_at(store()), 42);
    EXPECT_TRUE(logouts().empty());
    EXPECT_TRUE(std::filesystem::exists(store() / "device.lock"));  // not ours to remove
    // The sign-out left the item in place, and the keyring outlives the temporary folder, so it is
    // removed by hand.
    ASSERT_TRUE(vault_delete(ctx.vault).has_value());
}

TEST_F(SigninForget, StoreFolderThatCannotBeMadeIsBusy) {
    // A plain file stands where a parent folder is needed, so making the store fails even for
    // root.
    std::ofstream(dir_.path() / "file") << "x";
    auto ctx = context();
    ctx.store_dir = dir_.path() / "file" / "store";
    store_record(ctx.vault);
    const auto result = forget_shared(ctx);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ForgetError::busy);
    EXPECT_TRUE(has_item(ctx.vault));
    EXPECT_TRUE(logouts().empty());
    ASSERT_TRUE(vault_delete(ctx.vault).has_value());
}

TEST_F(SigninForget, StoreFolderOfAnotherUserIsBusy) {
    auto ctx = context();
    write_signed_out_at(store(), 42);
    // Changing the owner needs root. The marker is written before this, while the folder still
    // belongs to the test.
    ASSERT_EQ(::chown(store().c_str(), 65534, 65534), 0);
    store_record(ctx.vault);
    const auto result = forget_shared(ctx);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ForgetError::busy);
    EXPECT_TRUE(has_item(ctx.vault));
    EXPECT_TRUE(logouts().empty());
    EXPECT_FALSE(std::filesystem::exists(store() / "device.lock"));
    // Read as plain text, so the check does not depend on how read_signed_out_at treats a folder
    // of another owner.
    std::ifstream marker(store() / "signed-out-at");
    std::string text;
    std::getline(marker, text);
    EXPECT_EQ(text, "42");
    ASSERT_TRUE(vault_delete(ctx.vault).has_value());
}

// An item created beside any existing one (libsecret's create without replace).
void create_twin(const VaultIds& ids, const std::string& secret) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "?");
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error ? error->message : "?");
    // The table has no free functions and only borrows its strings, so ids must last until the
    // item is created. The attributes have to equal those of the stored item, or a lookup would
    // not match both.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(ids.service.c_str()));
    g_hash_table_insert(attrs, const_cast<char*>("username"), const_cast<char*>(ids.account.c_str()));
    g_hash_table_insert(attrs, const_cast<char*>("target"), const_cast<char*>("default"));
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    // CREATE_NONE leaves an item with equal attributes alone; with the replace flag the twin would
    // take its place.
    SecretItem* item = secret_item_create_sync(collection, nullptr, attrs, "twin", value, SECRET_ITEM_CREATE_NONE,
                                               nullptr, &error);
    EXPECT_NE(item, nullptr) << (error ? error->message : "?");
    // Does nothing when no error was set.
    g_clear_error(&error);
    if (item) g_object_unref(item);
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    g_object_unref(collection);
    g_object_unref(service);
}

TEST_F(SigninForget, UnreadableKeyringIsNoVaultBeforeAnyRequest) {
    auto ctx = context();
    store_record(ctx.vault);
    create_twin(ctx.vault, "twin");  // two matches: the read fails
    write_signed_out_at(store(), 42);
    const auto result = forget_shared(ctx);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ForgetError::no_vault);
    EXPECT_TRUE(logouts().empty());
    // Record, marker and server are left as they were: a keyring that cannot be read stops the
    // sign-out before it changes anything.
    EXPECT_EQ(read_signed_out_at(store()), 42);
    EXPECT_FALSE(std::filesystem::exists(store() / "device.lock"));  // released on the failure path
    EXPECT_FALSE(vault_read(ctx.vault).has_value());                  // both items still there
}

// Runs in a fresh process: the session bus connection is per process.
TEST(SigninForgetChild, DISABLED_NoSecretService) {
    // The parent passes its store path this way, because the child shares none of its fixture.
    SigninContext ctx = make_signin_context(signin_test::env_or("SIGNIN_TEST_STORE", ""));
    ctx.vault = VaultIds{"org.vorla.desktop.signin", "forget-no-service"};
    const auto result = forget_shared(ctx);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ForgetError::no_vault);
    EXPECT_STREQ(forget_error_code(result.error()), "no-vault");
    EXPECT_FALSE(std::filesystem::exists(ctx.store_dir / "device.lock"));  // released
}

TEST_F(SigninForget, NoSecretServiceIsNoVaultAndLeavesTheMarker) {
    write_signed_out_at(store(), 42);
    // The bus address names a socket that does not exist, so the child cannot reach a secret
    // service. Marker and requests are checked here, in the process that owns the server.
    const pid_t child = signin_test::spawn_self(
        "SigninForgetChild.DISABLED_NoSecretService",
        {{"SIGNIN_TEST_STORE", store().string()}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
    ASSERT_GT(child, 0);
    // gtest exits with zero only if the child's own assertions held.
    EXPECT_EQ(signin_test::wait_exit(child), 0);
    EXPECT_EQ(read_signed_out_at(store()), 42);
    EXPECT_TRUE(logouts().empty());
}

constexpr int kForgetProcesses = 6;
constexpr int kForgetsEach = 5;

TEST(SigninForgetChild, DISABLED_RepeatedForget) {
    SigninContext ctx = make_signin_context(signin_test::env_or("SIGNIN_TEST_STORE", ""));
    // A fixed account, the same in each child. No record is stored under it, so these sign-outs
    // send no logout and only move the marker.
    ctx.vault = VaultIds{"org.vorla.desktop.signin", "forget-concurrent"};
    ctx.lock_timeout_secs = 60;  // contention is the point; waiting long is fine
    for (int i = 0; i < kForgetsEach; ++i) {
        const auto result = forget_shared(ctx);
        // Stops at the first refusal; the child then exits with a failure that the parent sees.
        ASSERT_TRUE(result.has_value()) << forget_error_code(result.error());
    }
}

TEST_F(SigninForget, ConcurrentSignOutsWriteStrictlyIncreasingMarkers) {
    // Ahead of the clock every sign-out writes old + 1, so the final value
    // counts the sign-outs that saw their predecessor's marker: all of them.
    const SignedOutAt start = now_ms() + 3'600'000;
    write_signed_out_at(store(), start);
    std::vector<pid_t> children;
    // The children are all started before the first is waited for, so their sign-outs overlap and
    // compete for the lock.
    for (int i = 0; i < kForgetProcesses; ++i) {
        const pid_t pid = signin_test::spawn_self("SigninForgetChild.DISABLED_RepeatedForget",
                                                  {{"SIGNIN_TEST_STORE", store().string()}});
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (const pid_t pid : children) EXPECT_EQ(signin_test::wait_exit(pid), 0);
    // 6 processes with 5 sign-outs each give start + 30. Two that read the same old marker would
    // write the same value, and the sum would fall short.
    EXPECT_EQ(read_signed_out_at(store()), start + kForgetProcesses * kForgetsEach);
}

}  // namespace
