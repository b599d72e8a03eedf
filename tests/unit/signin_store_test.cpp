// The sign-in store: switch, folder, clock, marker and device lock, against
// real files and real processes.
#include "shared_signin/store.h"

#include "signin_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

namespace {

using namespace shared_signin;
using namespace std::chrono_literals;
using signin_test::ScopedEnv;
using signin_test::TempDir;

// A file that cannot be opened gives an empty string, the same as an empty file, so tests for
// absence use exists() instead.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Replaces the content, and the stream closes on return, so the next reader finds it complete.
// Writing also renews the modification time, so set_age has to come after it.
void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Sets a file's modification time to now + offset.
void set_age(const std::filesystem::path& path, std::chrono::nanoseconds age) {
    // The age counts back from now: 21s gives a time 21 seconds ago and -1h one an hour ahead,
    // which stands for a file with a future date.
    const auto when = std::chrono::system_clock::now() - age;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Keeps only the permission bits, without the file type, so that a result compares directly with
// 0700 or 0644. It follows symbolic links. If stat fails, the zeroed struct gives 0 and the
// expectation records the failure.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(SigninSwitch, OnlyATrimmedZeroTurnsItOff) {
    // Literals with an escape before a digit are split, as in "\xFF" "0", because a hex escape
    // takes in all hex digits after it and "\xFF0" would be one oversized character.
    const struct {
        std::optional<std::string> value;
        bool enabled;
    } cases[] = {
        {std::nullopt, true},
        {"0", false},
        {" 0 ", false},
        {"\t0\n", false},
        {"\xC2\xA0" "0" "\xE3\x80\x80", false},  // no-break space, ideographic space
        {"", true},
        {"no", true},
        {"false", true},
        {"off", true},
        {"00", true},
        {" 1 ", true},
        {"0 0", true},
        {"\xFF" "0", true},  // not Unicode: on
        {"0\xC0", true},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        if (c.value) env.set("VORLA_SHARED_SIGNIN", *c.value);
        else env.unset("VORLA_SHARED_SIGNIN");
        EXPECT_EQ(shared_signin_enabled(), c.enabled) << (c.value ? "\"" + *c.value + "\"" : "unset");
    }
}

// The 64-bit FNV-1a hash, written out independently of the library.
std::uint64_t fnv1a64(std::string_view bytes) {
    // With no bytes to hash this starting value is returned as it is, which is where 84222325, its
    // low half, comes from in the folder name for an empty home.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        // The byte is mixed in before the multiplication; the other order would be FNV-1 and give
        // other names. Without the cast a byte above 0x7F, as in "zoë", could be sign-extended and
        // flip the upper bits as well. The product wraps modulo 2^64, as the hash requires.
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

TEST(SigninStoreDir, NameIsLow32BitsOf64BitFnv1a) {
    EXPECT_EQ(signin_store_dir_name(""), "vorla-signin-84222325");
    EXPECT_EQ(signin_store_dir_name("/home/user"), "vorla-signin-09ba673d");
    for (const std::string home : {"/root", "/home/zoë", "/tmp/w/home", "/home/a b"}) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "vorla-signin-%08x", static_cast<unsigned>(fnv1a64(home)));
        EXPECT_EQ(signin_store_dir_name(home), expected) << home;
    }
}

TEST(SigninStoreDir, EnvironmentTable) {
    const std::optional<std::string> unset;
    // The first usable folder wins: VORLA_SIGNIN_DIR exactly as given, then XDG_RUNTIME_DIR,
    // TMPDIR and /tmp, these three with the name from HOME added. An empty variable counts as
    // unset. HOME never chooses the folder; if it is missing, empty or not Unicode, the name is
    // hashed from no bytes and ends in 84222325.
    const struct {
        std::optional<std::string> signin_dir, runtime, tmpdir, home;
        std::string expected;
    } cases[] = {
        {unset, "/run/user/1000", unset, "/home/user", "/run/user/1000/vorla-signin-09ba673d"},
        {unset, unset, unset, unset, "/tmp/vorla-signin-84222325"},
        {"", "/run/user/1000", unset, "/home/user", "/run/user/1000/vorla-signin-09ba673d"},
        {"/srv/s\xFF", "/run/user/1000", "/var/tmp", "/home/user", "/srv/s\xFF"},  // raw bytes, no name added
        {"relative/dir", unset, unset, unset, "relative/dir"},
        {unset, "", "/var/tmp", "/home/user", "/var/tmp/vorla-signin-09ba673d"},
        {unset, unset, "/var/tmp", "/home/user", "/var/tmp/vorla-signin-09ba673d"},
        {unset, "", "", "/home/user", "/tmp/vorla-signin-09ba673d"},  // not a folder in the working one
        {unset, unset, "", "/home/user", "/tmp/vorla-signin-09ba673d"},
        {unset, "/run/user/7", unset, "/home/\xFFuser", "/run/user/7/vorla-signin-84222325"},  // not Unicode: no bytes
        {unset, "/run/user/7", unset, "", "/run/user/7/vorla-signin-84222325"},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        // Sets or clears each of the four variables in every case, so no value left from the
        // environment of the test run can decide the result.
        const auto put = [&](const char* name, const std::optional<std::string>& value) {
            if (value) env.set(name, *value);
            else env.unset(name);
        };
        put("VORLA_SIGNIN_DIR", c.signin_dir);
        put("XDG_RUNTIME_DIR", c.runtime);
        put("TMPDIR", c.tmpdir);
        put("HOME", c.home);
        EXPECT_EQ(signin_store_dir().native(), c.expected);
    }
}

TEST(SigninClock, NowIsWallClockMilliseconds) {
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    const SignedOutAt now = now_ms();
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(SigninMarker, ParseTable) {
    constexpr auto max = std::numeric_limits<SignedOutAt>::max();
    constexpr auto min = std::numeric_limits<SignedOutAt>::min();
    // The whole text must be one decimal number after trimming, with at most one sign; otherwise
    // the result is 0, never the leading digits, so "12ms" is not 12. Numbers past either end of
    // the 64-bit range also give 0 and are not clamped. The minimum itself must parse, although
    // its magnitude alone does not fit.
    const struct {
        std::string text;
        SignedOutAt value;
    } cases[] = {
        {"1735210000000\n", 1735210000000},
        {"  1735210000000 \n", 1735210000000},
        {"\xE2\x80\x83" "42" "\xC2\x85", 42},  // em space, next line
        {"+12", 12},
        {"-5", -5},
        {"0", 0},
        {"007", 7},
        {"9223372036854775807", max},
        {"-9223372036854775808", min},
        {"9223372036854775808", 0},
        {"-9223372036854775809", 0},
        {"99999999999999999999999", 0},
        {"12ms", 0},
        {"1.5", 0},
        {"1e3", 0},
        {"1 2", 0},
        {"0x10", 0},
        {"", 0},
        {"  \n", 0},
        {"+", 0},
        {"-", 0},
        {"++1", 0},
        {"+-1", 0},
        {"\xEF\xBC\x91", 0},  // a full-width digit
        {"12\xFF", 0},
        {"\xFF", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_signed_out_at(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(SigninMarker, ReadsTheFileAndDefaultsToZero) {
    TempDir dir;
    EXPECT_EQ(read_signed_out_at(dir.path()), 0);                    // no file
    EXPECT_EQ(read_signed_out_at(dir.path() / "missing-folder"), 0);  // no folder
    write_file(dir.path() / "signed-out-at", "  1735210000000 \n");
    EXPECT_EQ(read_signed_out_at(dir.path()), 1735210000000);
    // One bad byte spoils the whole marker: the answer is 0 and not 17352.
    write_file(dir.path() / "signed-out-at", "17352\xFF\n");
    EXPECT_EQ(read_signed_out_at(dir.path()), 0);

    TempDir other;
    std::filesystem::create_directory(other.path() / "signed-out-at");  // unreadable as a file
    EXPECT_EQ(read_signed_out_at(other.path()), 0);

    TempDir odd;
    ASSERT_EQ(::mkfifo((odd.path() / "signed-out-at").c_str(), 0600), 0);  // would block a plain read
    EXPECT_EQ(read_signed_out_at(odd.path()), 0);
    std::filesystem::remove(odd.path() / "signed-out-at");
    std::filesystem::create_symlink("/dev/zero", odd.path() / "signed-out-at");  // would never end
    EXPECT_EQ(read_signed_out_at(odd.path()), 0);
}

TEST(SigninMarker, LongFileIsNoMarker) {
    TempDir dir;
    const auto marker = dir.path() / "signed-out-at";
    const std::string value = "1735210000000";
    write_file(marker, std::string(kMaxMarkerBytes - value.size(), ' ') + value);  // white space is trimmed
    EXPECT_EQ(read_signed_out_at(dir.path()), 1735210000000);
    // One byte over. A reader that cut the text at the limit would lose the last digit and return
    // 173521000000, a plausible but wrong time, so the file must be refused as a whole.
    write_file(marker, std::string(kMaxMarkerBytes - value.size() + 1, ' ') + value);
    EXPECT_EQ(read_signed_out_at(dir.path()), 0);
    // Whoever can write the file must not make the reader take in all of it.
    write_file(marker, std::string(16 << 20, ' ') + value + "\n");
    EXPECT_EQ(read_signed_out_at(dir.path()), 0);
}

TEST(SigninMarker, WriterCreatesFoldersAndTruncates) {
    TempDir dir;
    const auto store = dir.path() / "a" / "b" / "store";
    write_signed_out_at(store, 1735210000000);
    EXPECT_EQ(read_file(store / "signed-out-at"), "1735210000000\n");
    // This text is shorter than the one before. Without truncation the file would still hold
    // "5210000000" after the new line.
    write_signed_out_at(store, -5);
    EXPECT_EQ(read_file(store / "signed-out-at"), "-5\n");
    write_signed_out_at(store, std::numeric_limits<SignedOutAt>::min());
    EXPECT_EQ(read_file(store / "signed-out-at"), "-9223372036854775808\n");
    EXPECT_EQ(read_signed_out_at(store), std::numeric_limits<SignedOutAt>::min());
}

TEST(SigninMarker, WriterDoesNotFollowAPlantedLink) {
    TempDir dir;
    const auto victim = dir.path() / "victim";
    write_file(victim, "precious");
    std::filesystem::create_symlink(victim, dir.path() / "signed-out-at");
    // The link target exists and is writable, so a writer that followed the link would succeed and
    // overwrite it. Refusing is the expected result.
    EXPECT_FALSE(write_signed_out_at(dir.path(), 1).has_value());
    EXPECT_EQ(read_file(victim), "precious");
}

TEST(SigninMarker, WriterReportsFailures) {
    TempDir dir;
    write_file(dir.path() / "file", "x");
    EXPECT_FALSE(write_signed_out_at(dir.path() / "file", 5).has_value());  // the folder is a regular file
    EXPECT_EQ(read_file(dir.path() / "file"), "x");
    std::filesystem::create_directories(dir.path() / "store" / "signed-out-at");
    EXPECT_FALSE(write_signed_out_at(dir.path() / "store", 5).has_value());  // a folder in the marker's place
    EXPECT_TRUE(write_signed_out_at(dir.path() / "fresh", 5).has_value());
}

TEST(SigninLockStale, StrictlyOlderThanTwentySeconds) {
    const auto now = std::chrono::system_clock::now();
    // Both times are passed in, so the edge can be tested exactly: 20 s is not stale, 20 s and 1
    // ns is. A time ahead of now gives a negative age and must not count as old.
    EXPECT_FALSE(lock_file_is_stale(now - 20s, now));
    EXPECT_TRUE(lock_file_is_stale(now - 20s - 1ns, now));
    EXPECT_TRUE(lock_file_is_stale(now - 21s, now));
    EXPECT_FALSE(lock_file_is_stale(now - 19s, now));
    EXPECT_FALSE(lock_file_is_stale(now, now));
    EXPECT_FALSE(lock_file_is_stale(now + 1ns, now));
    EXPECT_FALSE(lock_file_is_stale(now + 1h, now));
}

TEST(SigninLock, TakesWritesPidNarrowsFolderAndReleases) {
    TempDir dir;
    // With no umask the modes asked for show up unchanged below. The umask belongs to the whole
    // process, so it is put back right after the call, before an assertion can leave the test.
    const mode_t old_umask = ::umask(0);
    const auto store = dir.path() / "p" / "q" / "store";
    auto lock = acquire_device_lock(store, 3, 0);
    ::umask(old_umask);
    ASSERT_TRUE(lock.has_value()) << lock.error().text;
    EXPECT_TRUE(lock->held());
    EXPECT_EQ(lock->path(), store / "device.lock");
    EXPECT_EQ(read_file(store / "device.lock"), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(mode_of(store / "device.lock"), 0666u);
    EXPECT_EQ(mode_of(store), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "p"), 0777u);  // parents are left as made
    EXPECT_EQ(mode_of(dir.path() / "p" / "q"), 0777u);

    release_device_lock(*lock);
    EXPECT_FALSE(lock->held());
    EXPECT_FALSE(std::filesystem::exists(store / "device.lock"));
    release_device_lock(*lock);  // a second release does nothing
}

TEST(SigninLock, GuardReleasesOnScopeEndAndMovesOwnership) {
    TempDir dir;
    const auto file = dir.path() / "device.lock";
    // Declared outside the block so that the second lock outlives both moved-from guards.
    std::optional<DeviceLock> again;
    {
        auto lock = acquire_device_lock(dir.path(), 0, 0);
        ASSERT_TRUE(lock.has_value());
        {
            // The move hands over the duty to remove the file: when moved ends, the file goes,
            // although lock still exists.
            DeviceLock moved = std::move(*lock);
            EXPECT_FALSE(lock->held());
            EXPECT_TRUE(moved.held());
        }
        EXPECT_FALSE(std::filesystem::exists(file));
        auto retaken = acquire_device_lock(dir.path(), 0, 0);
        ASSERT_TRUE(retaken.has_value());
        again.emplace(std::move(*retaken));
    }  // the moved-from guard ends here and must leave the new file alone
    EXPECT_TRUE(std::filesystem::exists(file));
    again.reset();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(SigninLock, FolderUmaskAppliesToNewFolders) {
    TempDir dir;
    // 022 turns 0777 into 0755 for the parent and 0666 into 0644 for the lock file. The store
    // folder still comes out as 0700, as it is narrowed on its own.
    const mode_t old_umask = ::umask(022);
    auto lock = acquire_device_lock(dir.path() / "x" / "store", 0, 0);
    ::umask(old_umask);
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(mode_of(dir.path() / "x"), 0755u);
    EXPECT_EQ(mode_of(dir.path() / "x" / "store"), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "x" / "store" / "device.lock"), 0644u);
}

TEST(SigninLock, StaleFileIsTakenWithoutPause) {
    TempDir dir;
    write_file(dir.path() / "device.lock", "999999\n");
    set_age(dir.path() / "device.lock", 21s);
    // A zero time-out would fail at the first time-out test: success shows the
    // stale file was removed and the next attempt followed at once.
    auto lock = acquire_device_lock(dir.path(), 0, 0);
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(read_file(dir.path() / "device.lock"), std::to_string(::getpid()) + "\n");
}

TEST(SigninLock, FreshOrFutureFileIsNeverStale) {
    for (const auto age : {std::chrono::nanoseconds(19s), std::chrono::nanoseconds(0s),
                           std::chrono::nanoseconds(-1h)}) {
        TempDir dir;
        write_file(dir.path() / "device.lock", "1\n");
        set_age(dir.path() / "device.lock", age);
        // The time-out is given as seconds and nanoseconds, here a tenth of a second. The 19 s
        // file stays under the 20 s limit for that whole wait.
        auto lock = acquire_device_lock(dir.path(), 0, 100'000'000);
        ASSERT_FALSE(lock.has_value());
        EXPECT_EQ(lock.error().kind, LockError::Kind::timeout);
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "device.lock"));  // left to its holder
    }
}

TEST(SigninLock, HeldLockTimesOutThenGoesStale) {
    TempDir dir;
    write_file(dir.path() / "device.lock", "1\n");
    // Ten seconds old at the start, the file is about 13 s old when the three seconds are up, so
    // the wait ends in a time-out and not in a takeover.
    set_age(dir.path() / "device.lock", 10s);

    const auto start = std::chrono::steady_clock::now();
    auto lock = acquire_device_lock(dir.path(), 3, 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().kind, LockError::Kind::timeout);
    EXPECT_GE(waited, 3s);
    EXPECT_LT(waited, 5s);

    // Ten seconds later the never-released file is 20+ s old: taken at once.
    set_age(dir.path() / "device.lock", 21s);
    EXPECT_TRUE(acquire_device_lock(dir.path(), 0, 0).has_value());
}

TEST(SigninLock, RegularFileInTheFolderPlaceIsAnIoFailure) {
    TempDir dir;
    write_file(dir.path() / "store", "not a folder");
    for (const auto& store : {dir.path() / "store", dir.path() / "store" / "below"}) {
        const auto start = std::chrono::steady_clock::now();
        auto lock = acquire_device_lock(store, 3, 0);
        ASSERT_FALSE(lock.has_value());
        // Waiting would not clear the obstacle, so this is reported as io and at once, and the
        // three-second time-out is not used up.
        EXPECT_EQ(lock.error().kind, LockError::Kind::io);
        EXPECT_FALSE(lock.error().text.empty());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // no waiting
    }
}

TEST(SigninLock, LockFileThatIsAFolderIsNotTakenForFree) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "device.lock");
    auto lock = acquire_device_lock(dir.path(), 0, 0);
    ASSERT_FALSE(lock.has_value());
    // Something holds the name, so it counts as a lock in use; being new, it is not stale, and a
    // zero time-out ends the attempt.
    EXPECT_EQ(lock.error().kind, LockError::Kind::timeout);
}

TEST(SigninLock, StaleLockThatCannotBeRemovedTimesOutInsteadOfSpinning) {
    TempDir dir;
    const auto folder = dir.path() / "device.lock";
    std::filesystem::create_directory(folder);
    std::filesystem::create_directory(folder / "content");  // not removable as a file
    // Set last, because creating the entry inside renews the folder's modification time. At 30 s
    // the folder is stale but cannot be cleared away, so the time-out has to end the attempt.
    std::filesystem::last_write_time(folder, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(30));
    const auto start = std::chrono::steady_clock::now();
    auto lock = acquire_device_lock(dir.path(), 0, 200'000'000);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().kind, LockError::Kind::timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// Without XDG_RUNTIME_DIR the folder lies in a shared /tmp under a name
// anyone can compute; another user may have made it first.
TEST(SigninStoreFolder, FolderThatIsNotOursIsNotUsed) {
    const struct {
        const char* what;
        bool link;  // else: owned by another user
    } cases[] = {{"another user's folder", false}, {"a symbolic link to a folder", true}};
    for (const auto& c : cases) {
        TempDir dir;
        ScopedEnv env;
        env.unset("VORLA_SIGNIN_DIR");
        env.unset("XDG_RUNTIME_DIR");
        env.set("TMPDIR", dir.path().string());
        env.set("HOME", "/home/user");
        const auto store = signin_store_dir();
        ASSERT_EQ(store, dir.path() / "vorla-signin-09ba673d");

        const auto real = c.link ? dir.path() / "elsewhere" : store;
        std::filesystem::create_directory(real);
        // The mode is already right, so only the owner or the link can be the cause of the
        // refusal.
        ASSERT_EQ(::chmod(real.c_str(), 0700), 0);
        write_file(real / "signed-out-at", "42\n");
        if (c.link) {
            std::filesystem::create_symlink(real, store);
        } else {
            // Giving a folder to another user needs root rights on Linux, so without them the test
            // stops here.
            ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
        }

        const auto start = std::chrono::steady_clock::now();
        auto lock = acquire_device_lock(store, 3, 0);
        ASSERT_FALSE(lock.has_value()) << c.what;
        EXPECT_EQ(lock.error().kind, LockError::Kind::io) << c.what;
        EXPECT_FALSE(lock.error().text.empty()) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.what;
        EXPECT_FALSE(std::filesystem::exists(real / "device.lock")) << c.what;

        // The marker holds 42 but is not believed: the reader answers 0, as for no marker, and the
        // writer below leaves the content alone.
        EXPECT_EQ(read_signed_out_at(store), 0) << c.what;
        write_signed_out_at(store, 99);
        EXPECT_EQ(read_file(real / "signed-out-at"), "42\n") << c.what;

        // Below the folder's own place a link is fine.
        if (c.link) {
            // The added "." makes the link a middle part of the path, which is resolved as usual;
            // the last part is then a real folder, and 42 is read.
            EXPECT_EQ(read_signed_out_at(store / "."), 42);
        } else {
            EXPECT_EQ(mode_of(real), 0700u);  // not touched either
        }
    }
}

TEST(SigninLock, HolderKeepsItsFileFresh) {
    TempDir dir;
    // A stale age of 300 ms and a refresh every 50 ms, so that the test need not wait for the
    // usual 20 s.
    const DeviceLockTiming timing{300ms, 50ms};
    auto held = acquire_device_lock(dir.path(), 0, 0, timing);
    ASSERT_TRUE(held.has_value());
    std::this_thread::sleep_for(1s);  // more than three stale ages
    const auto age = std::chrono::system_clock::now() - std::chrono::file_clock::to_sys(
                                                            std::filesystem::last_write_time(dir.path() / "device.lock"));
    EXPECT_LT(age, 300ms);
    // The second caller needs the same timing; with the usual 20 s it would time out even if the
    // file were never refreshed.
    auto other = acquire_device_lock(dir.path(), 0, 200'000'000, timing);
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().kind, LockError::Kind::timeout);
    EXPECT_EQ(read_file(dir.path() / "device.lock"), std::to_string(::getpid()) + "\n");
}

TEST(SigninLock, ReleaseLeavesAFileItDidNotCreate) {
    TempDir dir;
    const auto file = dir.path() / "device.lock";
    auto lock = acquire_device_lock(dir.path(), 0, 0);
    ASSERT_TRUE(lock.has_value());
    // Another program took our file for stale and made its own.
    std::filesystem::remove(file);
    write_file(file, "424242\n");
    // Release has to check that the file is the one it created, since the path is the same. The
    // guard gives up the lock in either case.
    release_device_lock(*lock);
    EXPECT_FALSE(lock->held());
    EXPECT_EQ(read_file(file), "424242\n");

    // A guard made from a bare path created nothing, so it removes nothing.
    { DeviceLock bare(file, true); }
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(SigninLock, SecondCallerInOneProcessWaitsForTheFirst) {
    TempDir dir;
    auto first = acquire_device_lock(dir.path(), 3, 0);
    ASSERT_TRUE(first.has_value());

    std::atomic<bool> second_taken{false};
    // Not atomic: the second thread writes it, and it is read only after join, which orders the
    // two.
    std::chrono::steady_clock::duration second_waited{};
    std::thread second([&] {
        const auto start = std::chrono::steady_clock::now();
        auto lock = acquire_device_lock(dir.path(), 3, 0);
        second_waited = std::chrono::steady_clock::now() - start;
        second_taken = lock.has_value();
    });
    std::this_thread::sleep_for(300ms);
    release_device_lock(*first);
    second.join();
    EXPECT_TRUE(second_taken);
    EXPECT_GE(second_waited, 300ms);
    EXPECT_LT(second_waited, 2s);
}

// A child process that takes the lock and never releases it while alive.
TEST(SigninLock, DISABLED_HolderChild) {
    // GoogleTest skips names that begin with DISABLED_ in a normal run;
    // LockHeldByAnotherProcessTimesOut starts this one in a child and passes the folder through
    // the environment.
    const std::filesystem::path store = signin_test::env_or("SIGNIN_TEST_STORE", "");
    auto lock = acquire_device_lock(store, 3, 0);
    ASSERT_TRUE(lock.has_value());
    // Written only after the lock is taken, so a parent that sees this file knows the lock is
    // held.
    write_file(store / "holder-ready", "1");
    std::this_thread::sleep_for(std::chrono::seconds(30));  // killed long before
}

TEST(SigninLock, LockHeldByAnotherProcessTimesOut) {
    TempDir dir;
    const pid_t child = signin_test::spawn_self("SigninLock.DISABLED_HolderChild",
                                                {{"SIGNIN_TEST_STORE", dir.path().string()}});
    ASSERT_GT(child, 0);
    // Polls for up to 500 times 10 ms, about 5 s, so a child that never gets the lock fails the
    // assertion below and does not hang the test.
    for (int i = 0; i < 500 && !std::filesystem::exists(dir.path() / "holder-ready"); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "holder-ready"));
    EXPECT_EQ(read_file(dir.path() / "device.lock"), std::to_string(child) + "\n");

    auto lock = acquire_device_lock(dir.path(), 0, 300'000'000);
    EXPECT_FALSE(lock.has_value());
    ::kill(child, SIGKILL);
    // The child must be gone before the next steps, or it could still renew the file and undo
    // set_age.
    signin_test::wait_exit(child);
    // A holder that died leaves its file behind; it stays taken until stale.
    EXPECT_FALSE(acquire_device_lock(dir.path(), 0, 0).has_value());
    set_age(dir.path() / "device.lock", 21s);
    EXPECT_TRUE(acquire_device_lock(dir.path(), 0, 0).has_value());
}

}  // namespace
