// Downloads as the panel page makes them in the real shell: files sent in
// base64 chunks, the progress events, the refusals, a full disk, the update
// started by its kind, and the program store installing, listing and
// launching programs.
#include "shell_fixture.h"
#include "world_env.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Bytes of every value, in an order no run of chunks repeats.
std::string pattern_bytes(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    for (auto& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

fs::path tmp_folder() { return env_or("TMPDIR", "/tmp"); }
fs::path home_folder() { return env_or("HOME", "/nonexistent"); }
fs::path programs_folder() { return home_folder() / "Applications"; }

unsigned permission_bits(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::set<std::string> folder_entries(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
}

class Downloads : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // Each test starts with empty download folders and no programs.
        for (const fs::path& folder : {tmp_folder() / "vorla-update", tmp_folder() / "vorla-kerrin", programs_folder()}) {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
        harness::clear_standin_log();
    }
    void TearDown() override {
        shell_.reset();
        ShellTest::TearDown();
    }

    // Starts the shell on a panel page that runs `body` in an async function
    // after the download helpers.
    void start(const std::string& body, ShellProcess::Env env = {}) {
        serve_panel("/app/brimlet",
                    page_with(page_script("downloads.js") + "\n(async () => {\n" + body +
                              "\n})().catch((e) => report('page-error', String(e && e.stack || e)));"));
        env.emplace("VORLA_SHARED_SIGNIN", "0");
        shell_ = ShellProcess::start({}, env);
        ASSERT_TRUE(shell_);
    }
    json report_of(const std::string& tag) {
        auto found = wait_report(tag, 60s);
        if (!found) {
            auto page_error = reports("page-error");
            ADD_FAILURE() << "no report '" << tag << "'"
                          << (page_error.empty() ? "" : "; the page failed: " + page_error.front().dump())
                          << "\nshell stderr:\n"
                          << shell_->stderr_text();
            return json();
        }
        return *found;
    }
    void open_gate(const std::string& name) { server->route("GET", "/go-" + name, harness::Reply{200, "{}"}); }
    void serve_file(const std::string& path, std::string bytes) {
        server->route("GET", path, harness::Reply{200, std::move(bytes), "application/octet-stream"});
    }
    static std::string standin_bytes() { return read_file(harness::world_var("VORLA_STANDIN_BIN")); }

    std::unique_ptr<ShellProcess> shell_;
};

TEST_F(Downloads, AFileSentInChunksArrivesByteForByteWithEveryProgressEvent) {
    const std::string bytes = pattern_bytes(300001, 7);
    serve_file("/file.bin", bytes);
    start(R"(
const bytes = await fetchBytes('/file.bin');
const events = [];
await window.__SHELL__.event.listen('vorla://update-progress', (e) => events.push(JSON.stringify(e.payload)));
const waitEvents = async (n) => { for (let i = 0; i < 200 && events.length < n; i++) await sleep(25); };
const update = await download('update', 'C:\\Temp\\My Update.EXE', bytes, 65536, bytes.length);
const empty = await outcome(invoke('vorla_update_chunk', {data: ''}));
await waitEvents(update.chunks.length + 1);
const untotalled = await download('update', 'NoTotal.exe', bytes.subarray(0, 10), 4, null);
await waitEvents(update.chunks.length + 4);
const store = await download('kerrin', 'tool.deb', bytes, 100000, undefined);
await sleep(300);  // a store chunk must not add an event
report('transfer', {update, empty, untotalled, store, events});
)");
    json got = report_of("transfer");
    ASSERT_TRUE(got.is_object());

    const fs::path update_path = tmp_folder() / "vorla-update" / "MyUpdate.EXE";
    EXPECT_EQ(got["update"]["begun"], ok(update_path.string()));
    json received = json::array();
    std::vector<std::string> events;
    for (std::uint64_t r = 65536;; r += 65536) {
        r = std::min<std::uint64_t>(r, bytes.size());
        received.push_back(ok(r));
        const auto percent = std::min<long long>(std::llround(static_cast<double>(r) * 100.0 / bytes.size()), 100);
        events.push_back(R"({"received":)" + std::to_string(r) + R"(,"total":300001,"percent":)" +
                         std::to_string(percent) + "}");
        if (r == bytes.size()) break;
    }
    EXPECT_EQ(got["update"]["chunks"], received);
    EXPECT_EQ(got["empty"], ok(bytes.size()));
    events.push_back(events.back());  // the empty chunk reports too
    for (int r : {4, 8, 10}) events.push_back(R"({"received":)" + std::to_string(r) + R"(,"total":0,"percent":-1})");
    EXPECT_EQ(got["events"], json(events));
    EXPECT_EQ(read_file(update_path), bytes);
    EXPECT_EQ(read_file(tmp_folder() / "vorla-update" / "NoTotal.exe"), bytes.substr(0, 10));

    EXPECT_EQ(got["store"]["begun"], ok((tmp_folder() / "vorla-kerrin" / "tool.deb").string()));
    EXPECT_EQ(got["store"]["chunks"].back(), ok(bytes.size()));
    EXPECT_EQ(read_file(tmp_folder() / "vorla-kerrin" / "tool.deb"), bytes);
}

TEST_F(Downloads, ChunksAreRefusedWithoutADownloadOfTheirOwn) {
    // A link planted where the next download will be.
    const fs::path victim = tmp_folder() / "victim.txt";
    write_file(victim, "precious");
    fs::create_directories(tmp_folder() / "vorla-kerrin");
    fs::create_symlink(victim, tmp_folder() / "vorla-kerrin" / "link.deb");
    start(R"(
const out = {};
const chunk = (channel, data) => outcome(invoke('vorla_' + channel + '_chunk', {data: data}));
const begin = (channel, filename, total) => outcome(invoke('vorla_' + channel + '_begin', {filename: filename, total: total}));
out.updateNever = await chunk('update', 'QUJD');
out.storeNever = await chunk('kerrin', 'QUJD');
out.cancelIdle = await outcome(invoke('vorla_kerrin_cancel', {}));
out.badName = await begin('kerrin', '../...', null);
out.badKind = await begin('update', 'tool.zip', null);
out.negativeTotal = await begin('kerrin', 'a.deb', -1);

out.cancelBegin = await begin('kerrin', 'cancelled.deb', 3);
out.cancelChunk = await chunk('kerrin', 'QUJD');
out.cancel = await outcome(invoke('vorla_kerrin_cancel', {}));
out.afterCancel = await chunk('kerrin', 'QUJD');
out.updateUntouched = await chunk('update', 'QUJD');

out.twice = [await begin('kerrin', 'twice.deb', null), await chunk('kerrin', 'QUJD'),
             await begin('kerrin', 'twice.deb', null), await chunk('kerrin', 'REVG')];
out.badBase64 = await chunk('kerrin', 'QU\vJD');

await begin('kerrin', 'deleted.deb', null);
out.beforeDelete = await chunk('kerrin', 'QUJD');
await report('delete-now', null);
await gate('deleted');
out.afterDelete = await chunk('kerrin', 'QUJD');

out.linkBegin = await begin('kerrin', 'link.deb', null);
out.linkChunk = await chunk('kerrin', 'QUJD');
await report('swap-now', null);
await gate('swapped');
out.swapped = await chunk('kerrin', 'QUJD');
report('refusals', out);
)");
    ASSERT_TRUE(wait_report("delete-now", 60s)) << shell_->stderr_text();
    const fs::path kerrin = tmp_folder() / "vorla-kerrin";
    fs::remove(kerrin / "deleted.deb");
    open_gate("deleted");
    ASSERT_TRUE(wait_report("swap-now", 60s)) << shell_->stderr_text();
    EXPECT_FALSE(fs::is_symlink(kerrin / "link.deb"));
    EXPECT_EQ(read_file(kerrin / "link.deb"), "ABC");
    fs::remove(kerrin / "link.deb");
    fs::create_symlink(victim, kerrin / "link.deb");
    open_gate("swapped");
    json out = report_of("refusals");
    ASSERT_TRUE(out.is_object());

    const json no_download = err("no download in progress");
    EXPECT_EQ(out["updateNever"], no_download);
    EXPECT_EQ(out["storeNever"], no_download);
    EXPECT_EQ(out["cancelIdle"], ok(nullptr));
    EXPECT_EQ(out["badName"], err("bad installer name"));
    EXPECT_EQ(out["badKind"], err("unsupported installer kind"));
    EXPECT_EQ(out["negativeTotal"],
              err("invalid args `total` for command `vorla_kerrin_begin`: invalid value: integer `-1`, expected u64"));

    EXPECT_EQ(out["cancelChunk"], ok(3));
    EXPECT_EQ(out["cancel"], ok(nullptr));
    EXPECT_EQ(out["afterCancel"], no_download);
    EXPECT_EQ(out["updateUntouched"], no_download);
    EXPECT_FALSE(fs::exists(kerrin / "cancelled.deb"));

    const std::string twice = (kerrin / "twice.deb").string();
    EXPECT_EQ(out["twice"], json({ok(twice), ok(3), ok(twice), ok(3)}));
    EXPECT_EQ(read_file(kerrin / "twice.deb"), "DEF");
    EXPECT_EQ(out["badBase64"], err("bad base64"));

    EXPECT_EQ(out["beforeDelete"], ok(3));
    EXPECT_EQ(out["afterDelete"], err("No such file or directory (os error 2)"));
    EXPECT_FALSE(fs::exists(kerrin / "deleted.deb"));

    EXPECT_EQ(out["linkBegin"], ok((kerrin / "link.deb").string()));
    EXPECT_EQ(out["linkChunk"], ok(3));
    EXPECT_EQ(out["swapped"], err("Too many levels of symbolic links (os error 40)"));
    EXPECT_EQ(read_file(victim), "precious");
}

TEST_F(Downloads, AFullDiskRefusesTheChunkAndTheInstallSeesAnIncompleteDownload) {
    // 200 KiB: the store's 64 KiB chunks end in a partial write, the update's
    // 40 KiB chunks fill it exactly, so its failing chunk writes nothing.
    auto disk = harness::TmpfsMount::mount(tmp_folder() / "small-disk", 200 * 1024);
    ASSERT_TRUE(disk) << disk.error();
    serve_file("/file.bin", pattern_bytes(400 * 1024, 3));
    start(R"(
const bytes = await fetchBytes('/file.bin');
const store = await download('kerrin', 'big.AppImage', bytes, 65536, bytes.length);
store.received = await outcome(invoke('vorla_kerrin_chunk', {data: ''}));
await report('store-full', store);
await gate('store-seen');
store.install = await outcome(invoke('vorla_kerrin_install', {}));
const update = await download('update', 'big.exe', bytes, 40960, bytes.length);
update.received = await outcome(invoke('vorla_update_chunk', {data: ''}));
await report('update-full', update);
await gate('update-seen');
update.install = await outcome(invoke('vorla_update_install', {}));
report('full', {store, update});
)",
          {{"TMPDIR", disk->path().string()}});
    const json no_space = err("No space left on device (os error 28)");

    json store = report_of("store-full");
    ASSERT_TRUE(store.is_object());
    ASSERT_EQ(store["chunks"].size(), 4u);
    EXPECT_EQ(store["chunks"][2], ok(3 * 65536));
    EXPECT_EQ(store["chunks"][3], no_space);
    EXPECT_EQ(store["received"], ok(3 * 65536));  // the bytes that did fit are not counted
    const fs::path store_file = disk->path() / "vorla-kerrin" / "big.AppImage";
    EXPECT_GT(fs::file_size(store_file), 3u * 65536);
    open_gate("store-seen");

    json update = report_of("update-full");
    ASSERT_TRUE(update.is_object());
    ASSERT_EQ(update["chunks"].size(), 6u);
    EXPECT_EQ(update["chunks"][4], ok(5 * 40960));
    EXPECT_EQ(update["chunks"][5], no_space);
    EXPECT_EQ(update["received"], ok(5 * 40960));
    EXPECT_EQ(fs::file_size(disk->path() / "vorla-update" / "big.exe"), 5u * 40960);
    open_gate("update-seen");

    json full = report_of("full");
    EXPECT_EQ(full["store"]["install"], err("incomplete download"));
    EXPECT_FALSE(fs::exists(store_file));
    EXPECT_EQ(full["update"]["install"], err("incomplete download"));
    EXPECT_FALSE(shell_->wait(1500ms)) << "the shell ended after a refused update";
}

// The update started by its kind, through the stand-in, and the shell's exit.
TEST_F(Downloads, ACompleteUpdateIsStartedByItsKindAndTheShellExitsZero) {
    struct Case {
        std::string filename;
        std::string prog;  // the stand-in, by the name it was started under
        bool needs_path_argument;
        std::vector<std::string> argv;
    } cases[] = {
        {"Setup.EXE", "Setup.EXE", false, {"/S", "/UPDATE", "/R"}},
        {"app.AppImage", "app.AppImage", false, {}},
        {"x.deb", "xdg-open", true, {}},
    };
    const std::string program = standin_bytes();
    ASSERT_FALSE(program.empty());
    serve_file("/program.bin", program);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filename);
        server->clear_log();
        harness::clear_standin_log();
        start(R"(
const bytes = await fetchBytes('/program.bin');
const sent = await download('update', ')" + c.filename + R"(', bytes, 1 << 20, bytes.length);
const first = await outcome(invoke('vorla_update_install', {}));
await report('first', {sent, first});
if ('err' in first) {
  await gate('again');
  report('second', await outcome(invoke('vorla_update_install', {})));
}
)");
        const fs::path path = tmp_folder() / "vorla-update" / c.filename;
        json first = report_of("first");
        ASSERT_TRUE(first.is_object());
        ASSERT_EQ(first["sent"]["chunks"].back(), ok(program.size()));
        json answer = first["first"];
        if (c.filename == "Setup.EXE") {
            // Downloads are not executable: a real Windows installer could not
            // run here either, and the shell says why and stays.
            EXPECT_EQ(answer, err("Failed to start installer: Permission denied (os error 13)"));
            EXPECT_FALSE(shell_->wait(1200ms));
            fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
            open_gate("again");
            answer = report_of("second");
        }
        const auto answered = std::chrono::steady_clock::now();
        EXPECT_EQ(answer, ok(path.string()));
        auto status = shell_->wait(10s);
        const auto after = std::chrono::steady_clock::now() - answered;
        ASSERT_TRUE(status) << "the shell did not exit after the update started";
        EXPECT_EQ(*status, 0);
        EXPECT_GE(after, 500ms);
        EXPECT_LE(after, 5s);

        std::vector<std::string> argv = c.argv;
        if (c.needs_path_argument) argv.push_back(path.string());
        std::optional<harness::StandinCall> call;
        for (int i = 0; i < 100 && !call; ++i) {
            auto calls = harness::standin_calls(c.prog);
            ASSERT_TRUE(calls) << calls.error();
            if (!calls->empty()) call = calls->front();
            else std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(call) << "nothing was started as " << c.prog;
        EXPECT_EQ(call->argv, argv);
        if (c.filename == "app.AppImage") {
            EXPECT_EQ(permission_bits(path), 0755u);
        }
        EXPECT_EQ(read_file(path), program);  // the update stays where it was
    }
}

TEST_F(Downloads, AnIncompleteOrMismatchedUpdateIsRefusedAndTheShellRuns) {
    serve_file("/file.bin", pattern_bytes(999, 5));
    start(R"(
const bytes = await fetchBytes('/file.bin');
const install = () => outcome(invoke('vorla_update_install', {}));
const out = {};
out.never = await install();
await invoke('vorla_update_begin', {filename: 'Setup.exe', total: 1000});
out.empty = await install();
await sendChunks('update', bytes, 500);
out.mismatch = await install();
await report('truncate-now', null);
await gate('truncated');
out.shorter = await install();
await invoke('vorla_update_begin', {filename: 'Setup.exe'});
await sendChunks('update', bytes, 500);
await report('grow-now', null);
await gate('grown');
out.longer = await install();
report('refusals', out);
)");
    const fs::path path = tmp_folder() / "vorla-update" / "Setup.exe";
    ASSERT_TRUE(wait_report("truncate-now", 60s)) << shell_->stderr_text();
    fs::resize_file(path, 998);
    open_gate("truncated");
    ASSERT_TRUE(wait_report("grow-now", 60s)) << shell_->stderr_text();
    std::ofstream(path, std::ios::binary | std::ios::app) << "x";
    open_gate("grown");
    json out = report_of("refusals");
    EXPECT_EQ(out["never"], err("no download in progress"));
    EXPECT_EQ(out["empty"], err("incomplete download"));
    EXPECT_EQ(out["mismatch"], err("size mismatch"));
    EXPECT_EQ(out["shorter"], err("incomplete download"));
    EXPECT_EQ(out["longer"], err("incomplete download"));
    EXPECT_FALSE(shell_->wait(1500ms)) << "the shell ended after a refused update";
    EXPECT_TRUE(fs::exists(path));
    auto calls = harness::standin_calls();
    ASSERT_TRUE(calls);
    for (const auto& call : *calls) EXPECT_NE(call.prog, "xdg-open");
}

TEST_F(Downloads, AnAppImageIsInstalledListedAndLaunched) {
    const std::string program = standin_bytes();
    serve_file("/program.bin", program);
    start(R"(
const bytes = await fetchBytes('/program.bin');
const out = {};
out.sent = await download('kerrin', 'vorla-tool-1.2.AppImage', bytes, 1 << 20, bytes.length);
out.install = await outcome(invoke('vorla_kerrin_install', {}));
out.again = await outcome(invoke('vorla_kerrin_install', {kind: 'appimage'}));
out.installed = await outcome(invoke('vorla_kerrin_installed', {}));
out.launch = await outcome(invoke('vorla_kerrin_launch', {path: '"' + out.install.ok.path + '"'}));
out.notVorla = await outcome(invoke('vorla_kerrin_launch', {path: '/usr/bin/true'}));
out.notInstalled = await outcome(invoke('vorla_kerrin_launch', {path: '/opt/VORLA/app'}));
report('store', out);
)");
    json out = report_of("store");
    ASSERT_TRUE(out.is_object());
    const fs::path installed = programs_folder() / "vorla-tool-1.2.AppImage";
    EXPECT_EQ(out["install"].dump(), ok(json{{"exit", 0}, {"path", installed.string()}}).dump());
    EXPECT_EQ(out["again"], err("no download in progress"));
    EXPECT_EQ(out["installed"], ok(json::array({json{{"key", "vorla-tool-1.2.AppImage"},
                                                     {"location", installed.string()},
                                                     {"name", "vorla-tool-1.2"},
                                                     {"version", "1.2"}}})));
    EXPECT_EQ(out["launch"], ok(nullptr));
    EXPECT_EQ(out["notVorla"], err("not a Vorla program"));
    EXPECT_EQ(out["notInstalled"], err("not installed"));

    EXPECT_EQ(read_file(installed), program);
    EXPECT_EQ(permission_bits(installed), 0755u);
    EXPECT_FALSE(fs::exists(tmp_folder() / "vorla-kerrin" / "vorla-tool-1.2.AppImage"));
    std::vector<harness::StandinCall> launched;
    for (int i = 0; i < 100 && launched.empty(); ++i) {
        auto calls = harness::standin_calls("vorla-tool-1.2.AppImage");
        ASSERT_TRUE(calls) << calls.error();
        launched = *calls;
        if (launched.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(launched.size(), 1u) << "the installed program was not started";
    EXPECT_TRUE(launched[0].argv.empty());
}

TEST_F(Downloads, PackagesGoToThePackageToolAndKindDecidesForOtherNames) {
    harness::script_standin_exit("pkexec", 100);
    serve_file("/file.bin", pattern_bytes(5000, 9));
    start(R"(
const bytes = await fetchBytes('/file.bin');
const install = async (filename, kind, size) => {
  await download('kerrin', filename, bytes.subarray(0, size || bytes.length), 4096, size ? size + 1 : bytes.length);
  return outcome(invoke('vorla_kerrin_install', kind === undefined ? {} : {kind: kind}));
};
const out = {};
out.deb = await install('pkg.deb');
out.mixed = await install('tool.exe', 'AppImage');
out.upper = await install('tool2.exe', 'APPIMAGE');
out.spaced = await install('tool3.exe', 'appimage ');
out.none = await install('tool4.msi', null);
out.debAsImage = await install('other.deb', 'appimage');
out.short = await install('short.AppImage', undefined, 999);
out.wrongKind = await outcome(invoke('vorla_kerrin_install', {kind: 5}));
report('kinds', out);
)");
    json out = report_of("kinds");
    harness::clear_standin_script("pkexec");
    ASSERT_TRUE(out.is_object());
    const fs::path kerrin = tmp_folder() / "vorla-kerrin";

    EXPECT_EQ(out["deb"].dump(), ok(json{{"exit", 100}}).dump());
    auto pkexec = harness::standin_calls("pkexec");
    ASSERT_TRUE(pkexec);
    ASSERT_EQ(pkexec->size(), 1u);
    EXPECT_EQ(pkexec->front().argv,
              (std::vector<std::string>{"apt-get", "install", "-y", (kerrin / "pkg.deb").string()}));
    EXPECT_FALSE(fs::exists(kerrin / "pkg.deb"));

    for (const char* name : {"tool.exe", "tool2.exe", "other.deb"}) {
        SCOPED_TRACE(name);
        const std::string key = name == std::string("tool.exe") ? "mixed" : name == std::string("tool2.exe") ? "upper" : "debAsImage";
        EXPECT_EQ(out[key], ok(json{{"exit", 0}, {"path", (programs_folder() / name).string()}}));
        EXPECT_EQ(permission_bits(programs_folder() / name), 0755u);
        EXPECT_FALSE(fs::exists(kerrin / name));
    }
    EXPECT_EQ(out["spaced"], err("unknown package kind"));
    EXPECT_TRUE(fs::exists(kerrin / "tool3.exe"));  // left for the page to begin again
    EXPECT_EQ(out["none"], err("unknown package kind"));
    EXPECT_EQ(out["short"], err("incomplete download"));
    EXPECT_FALSE(fs::exists(kerrin / "short.AppImage"));
    EXPECT_EQ(out["wrongKind"],
              err("invalid args `kind` for command `vorla_kerrin_install`: invalid type: integer `5`, expected a string"));
}

TEST_F(Downloads, TheSameProgramBegunAgainWhileAnInstallWaitsIsInstalledToo) {
    harness::script_standin_sleep("pkexec", 3s);
    serve_file("/file.bin", pattern_bytes(3000, 21));
    start(R"(
const bytes = await fetchBytes('/file.bin');
const out = {};
await download('kerrin', 'same.deb', bytes.subarray(0, 1000), 4096, 1000);
let firstDone = false;
const first = outcome(invoke('vorla_kerrin_install', {})).then((r) => { firstDone = true; return r; });
while (!('err' in await outcome(invoke('vorla_kerrin_chunk', {data: ''})))) await sleep(20);
out.again = await download('kerrin', 'same.deb', bytes, 4096, bytes.length);
out.waitedMeanwhile = !firstDone;
out.first = await first;
out.second = await outcome(invoke('vorla_kerrin_install', {}));
report('again', out);
)");
    json out = report_of("again");
    harness::clear_standin_script("pkexec");
    ASSERT_TRUE(out.is_object());
    const fs::path path = tmp_folder() / "vorla-kerrin" / "same.deb";
    EXPECT_TRUE(out["waitedMeanwhile"].get<bool>()) << "the first install ended before the second begin";
    EXPECT_EQ(out["again"]["chunks"].back(), ok(3000));
    EXPECT_EQ(out["first"], ok(json{{"exit", 0}}));
    EXPECT_EQ(out["second"], ok(json{{"exit", 0}}));
    auto pkexec = harness::standin_calls("pkexec");
    ASSERT_TRUE(pkexec);
    ASSERT_EQ(pkexec->size(), 2u);
    for (const auto& call : *pkexec) EXPECT_EQ(call.argv.back(), path.string());
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(Downloads, WithoutAHomeNothingIsListedAndAnAppImageHasNowhereToGo) {
    serve_file("/file.bin", pattern_bytes(100, 1));
    start(R"(
const bytes = await fetchBytes('/file.bin');
const out = {};
out.installed = await outcome(invoke('vorla_kerrin_installed', {}));
out.sent = await download('kerrin', 'vorla-x.AppImage', bytes, 4096, null);
out.install = await outcome(invoke('vorla_kerrin_install', {}));
report('homeless', out);
)",
          {{"HOME", std::nullopt}, {"XDG_DATA_HOME", (tmp_folder() / "homeless-data").string()}});
    json out = report_of("homeless");
    EXPECT_EQ(out["installed"], ok(json::array()));
    EXPECT_EQ(out["install"], err("no home"));
    EXPECT_TRUE(fs::exists(tmp_folder() / "vorla-kerrin" / "vorla-x.AppImage"));
}

TEST_F(Downloads, AnInstalledAppImageIsReplacedWholeWhileItRuns) {
    fs::create_directories(programs_folder());
    const fs::path target = programs_folder() / "vorla-old.AppImage";
    fs::copy_file("/bin/sleep", target);
    fs::permissions(target, fs::perms(0755));
    auto running = harness::Child::spawn({target.string(), "60"});
    ASSERT_TRUE(running) << running.error();
    const std::string fresh = pattern_bytes(50000, 11);
    serve_file("/file.bin", fresh);
    start(R"(
const bytes = await fetchBytes('/file.bin');
await download('kerrin', 'vorla-old.AppImage', bytes, 16384, bytes.length);
report('replaced', await outcome(invoke('vorla_kerrin_install', {})));
)");
    json out = report_of("replaced");
    EXPECT_EQ(out, ok(json{{"exit", 0}, {"path", target.string()}}));
    EXPECT_EQ(read_file(target), fresh);
    EXPECT_TRUE(running->running());
    EXPECT_EQ(folder_entries(programs_folder()), std::set<std::string>{"vorla-old.AppImage"});
}

TEST_F(Downloads, AFailedCopyLeavesTheOldProgramWholeAndNothingPartialListed) {
    const fs::path home = tmp_folder() / "full-home";
    auto disk = harness::TmpfsMount::mount(home / "Applications", 128 * 1024);
    ASSERT_TRUE(disk) << disk.error();
    const std::string old = pattern_bytes(80 * 1024, 13);
    write_file(disk->path() / "vorla-big-1.0.AppImage", old);
    serve_file("/file.bin", pattern_bytes(100 * 1024, 17));
    start(R"(
const bytes = await fetchBytes('/file.bin');
const out = {};
out.sent = await download('kerrin', 'vorla-big-1.0.AppImage', bytes, 32768, bytes.length);
out.install = await outcome(invoke('vorla_kerrin_install', {}));
out.installed = await outcome(invoke('vorla_kerrin_installed', {}));
report('full', out);
)",
          {{"HOME", home.string()}, {"XDG_DATA_HOME", (tmp_folder() / "full-home-data").string()}});
    json out = report_of("full");
    EXPECT_EQ(out["install"], err("No space left on device (os error 28)"));
    EXPECT_EQ(out["installed"], ok(json::array({json{{"key", "vorla-big-1.0.AppImage"},
                                                     {"location", (disk->path() / "vorla-big-1.0.AppImage").string()},
                                                     {"name", "vorla-big-1.0"},
                                                     {"version", "1.0"}}})));
    EXPECT_EQ(read_file(disk->path() / "vorla-big-1.0.AppImage"), old);
    EXPECT_EQ(folder_entries(disk->path()), std::set<std::string>{"vorla-big-1.0.AppImage"});
    // The download stays, so the page can try again once there is room.
    EXPECT_TRUE(fs::exists(tmp_folder() / "vorla-kerrin" / "vorla-big-1.0.AppImage"));
    shell_.reset();
}

}  // namespace
}  // namespace e2e
