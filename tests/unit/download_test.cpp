// The download channel's rules and its file handling: the installer-name
// rule, the chunk decoder, the progress percent, and begin and chunk on disk.
#include "download/download.h"
#include "kerrin/kerrin.h"
#include "update.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using vorla::download::check_installer_name;
using vorla::download::decode_base64;

struct NameCase {
    std::string filename;
    std::string expected;  // the name, or "!" and the rejection
};

TEST(InstallerName, Table) {
    const std::string long_stem(124, 'a');
    const NameCase cases[] = {
        {"C:\\Downloads\\My Setup (2).EXE", "MySetup2.EXE"},
        {"../../x.deb", "x.deb"},
        {"a/b\\c.msi", "c.msi"},
        {"setup.EXE", "setup.EXE"},
        {"Tool.AppImage", "Tool.AppImage"},
        {"..hidden.deb..", "hidden.deb"},
        {"caf\xC3\xA9 app.exe", "cafapp.exe"},
        {long_stem + ".exe", long_stem + ".exe"},  // 128 bytes
        {long_stem + "a.exe", "!bad installer name"},  // 129 bytes
        {"...", "!bad installer name"},
        {"   ", "!bad installer name"},
        {"dir/", "!bad installer name"},
        {"", "!bad installer name"},
        {"tool.zip", "!unsupported installer kind"},
        {"setup.exe.txt", "!unsupported installer kind"},
        {"exe", "!unsupported installer kind"},
        {"x.deb\n", "x.deb"},
    };
    for (const auto& c : cases) {
        auto got = check_installer_name(c.filename);
        const std::string text = got ? *got : "!" + got.error();
        EXPECT_EQ(text, c.expected) << c.filename;
    }
}

TEST(ChunkDecoder, Table) {
    struct Case {
        std::string data;
        std::string expected;  // bytes, or "!bad base64"
    } cases[] = {
        {"", ""},
        {"Q", ""},  // a single character is six bits: no byte
        {"QQ", "A"},
        {"QUJD", "ABC"},
        {"QUJD=ignored", "ABC"},
        {"QUJ=D", "AB"},
        {"=QUJD", ""},
        {"QU\r\nJD\tRE VG", "ABCDEF"},
        {"QU\vJD", "!bad base64"},
        {"QU\fJD", "!bad base64"},
        {"QU-JD", "!bad base64"},
        {"QUJD\xC3\xA9", "!bad base64"},
        {"QUJD=\v", "ABC"},  // nothing after the '=' is looked at
        {"+/+/", "\xfb\xff\xbf"},
        {std::string("QU\0JD", 5), "!bad base64"},
        // Runs of eight characters, ending right at the text's end or cut by
        // white space, an end or a stray byte anywhere in them.
        {"QUJDREVG", "ABCDEF"},
        {"QUJDREVGR0hJ", "ABCDEFGHI"},
        {"QUJDREVGRw==", "ABCDEFG"},
        {"QUJDREVGR0hJSktMTU5PUA==", "ABCDEFGHIJKLMNOP"},
        {"QUJDREV\nGR0hJ", "ABCDEFGHI"},
        {"Q UJDREVGR0hJ", "ABCDEFGHI"},
        {"QUJDREVGR0h=J", "ABCDEFGH"},
        {"QUJDREVGR0hJ*", "!bad base64"},
        {"QUJDRE*GR0hJ", "!bad base64"},
        // The same for runs of 32.
        {"VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZywgdHdpY2UhIQ==",
         "The quick brown fox jumps over the lazy dog, twice!!"},
        {"VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVy\nIHRoZSBsYXp5IGRvZywgdHdpY2UhIQ==",
         "The quick brown fox jumps over the lazy dog, twice!!"},
        {"VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVy=IHRoZSBsYXp5IGRvZywgdHdpY2UhIQ==",
         "The quick brown fox jumps over"},
        {"VGhlIHF1aWNrIGJyb3duIGZveCBqdW1*cyBvdmVyIHRoZSBsYXp5IGRvZywgdHdpY2UhIQ==", "!bad base64"},
        {"VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZywgdHdpY2UhIQ\xff", "!bad base64"},
    };
    for (const auto& c : cases) {
        auto got = decode_base64(c.data);
        const std::string text = got ? *got : "!" + got.error();
        EXPECT_EQ(text, c.expected) << c.data;
        std::string in_place = c.data;
        auto done = vorla::download::decode_base64_in_place(in_place);
        EXPECT_EQ(done ? in_place : "!" + done.error(), c.expected) << "in place: " << c.data;
    }
}

TEST(ChunkDecoder, LineBreaksEvery76Characters) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>((i * 37) & 0xFF);
    // Encoded by hand so the test does not lean on the decoder's own tables.
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string plain;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
        plain += kAlphabet[(n >> 18) & 63];
        plain += kAlphabet[(n >> 12) & 63];
        plain += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        plain += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    std::string wrapped;
    for (std::size_t i = 0; i < plain.size(); i += 76) wrapped += plain.substr(i, 76) + "\r\n";
    auto got = decode_base64(wrapped);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, bytes);
    ASSERT_TRUE(vorla::download::decode_base64_in_place(wrapped));
    EXPECT_EQ(wrapped, bytes);
}

TEST(ProgressPercent, Table) {
    struct Case {
        std::uint64_t received, total;
        std::int32_t percent;
    } cases[] = {
        {0, 0, -1}, {5, 0, -1}, {1, 3, 33}, {2, 3, 67}, {1, 200, 1}, {1, 1000, 0}, {5, 1000, 1},
        {995, 1000, 100}, {994, 1000, 99}, {2000, 1000, 100}, {0, 10, 0},
        {UINT64_MAX, UINT64_MAX, 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vorla::progress_percent(c.received, c.total), c.percent) << c.received << " of " << c.total;
    }
    EXPECT_EQ(vorla::progress_json({7, 9, 78}).dump(), R"({"received":7,"total":9,"percent":78})");
}

TEST(InstallerStart, ChosenByTheFileName) {
    using vorla::installer_start;
    EXPECT_EQ(installer_start("/t/Setup.EXE").argv, (std::vector<std::string>{"/t/Setup.EXE", "/S", "/UPDATE", "/R"}));
    EXPECT_EQ(installer_start("/t/x.Msi").argv, (std::vector<std::string>{"/t/x.Msi", "/S", "/UPDATE", "/R"}));
    EXPECT_TRUE(installer_start("/t/app.AppImage").make_executable);
    EXPECT_EQ(installer_start("/t/app.AppImage").argv, (std::vector<std::string>{"/t/app.AppImage"}));
    EXPECT_EQ(installer_start("/t/x.deb").argv, (std::vector<std::string>{"xdg-open", "/t/x.deb"}));
    EXPECT_TRUE(installer_start("/t/x.deb").search_path);
    EXPECT_EQ(installer_start("/t/").argv, (std::vector<std::string>{"xdg-open", "/t/"}));
}

TEST(ProgramNames, NameAndVersionFromTheFileName) {
    struct Case {
        std::string file, name, version;
    } cases[] = {
        {"Foo-1.2.AppImage", "Foo-1.2", "1.2"},
        {"Foo-1.2.3.AppImage", "Foo-1.2.3", "1.2.3"},
        {"a.AppImage.AppImage", "a", ""},
        {"x.appimage", "x.appimage", ""},
        {"App-2.AppImage", "App-2", "2"},
        {"Tool.AppImage", "Tool", ""},
        {"beta10-x.AppImage", "beta10-x", ""},
        {"v..3.1-7.4.AppImage", "v..3.1-7.4", "7.4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vorla::kerrin::program_name(c.file), c.name) << c.file;
        EXPECT_EQ(vorla::kerrin::program_version(c.file), c.version) << c.file;
    }
}

TEST(InstallResultJson, KeysInByteOrder) {
    EXPECT_EQ(vorla::kerrin::to_json(vorla::kerrin::InstallResult{0, "/h/Applications/a.AppImage"}).dump(),
              R"({"exit":0,"path":"/h/Applications/a.AppImage"})");
    EXPECT_EQ(vorla::kerrin::to_json(vorla::kerrin::InstallResult{100, std::nullopt}).dump(), R"({"exit":100})");
    EXPECT_EQ(vorla::kerrin::to_json(vorla::kerrin::InstalledProgram{"k", "l", "n", "v"}).dump(),
              R"({"key":"k","location":"l","name":"n","version":"v"})");
}

TEST(SlotLock, AHolderLeftByAnExceptionPoisonsTheSlot) {
    vorla::download::LockedSlot slot;
    try {
        auto guard = slot.lock();
        ASSERT_TRUE(guard);
        (*guard)->received = 5;
        throw std::runtime_error("half-way");
    } catch (const std::runtime_error&) {
    }
    auto again = slot.lock();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "state poisoned");
    std::string data = "QUJD";
    auto chunk = vorla::download::append_chunk(slot, data);
    ASSERT_FALSE(chunk);
    EXPECT_EQ(chunk.error(), "state poisoned");
}

TEST(TempFolder, TmpdirWhenSetAndNotEmpty) {
    const char* outer = std::getenv("TMPDIR");
    const std::optional<std::string> saved = outer ? std::optional<std::string>(outer) : std::nullopt;
    const struct {
        std::optional<std::string> tmpdir;
        std::string expected;
    } cases[] = {
        {std::nullopt, "/tmp"},
        {"", "/tmp"},  // not the working folder, where every begin failed
        {"/var/tmp", "/var/tmp"},
    };
    for (const auto& c : cases) {
        if (c.tmpdir) setenv("TMPDIR", c.tmpdir->c_str(), 1);
        else unsetenv("TMPDIR");
        EXPECT_EQ(vorla::download::temp_folder(), fs::path(c.expected)) << c.tmpdir.value_or("(unset)");
    }
    if (saved) setenv("TMPDIR", saved->c_str(), 1);
    else unsetenv("TMPDIR");
}

// Begin and chunk against a temporary folder of the test's own.
class Transfer : public ::testing::Test {
protected:
    void SetUp() override {
        const char* outer = std::getenv("TMPDIR");
        std::string pattern = std::string(outer ? outer : "/tmp") + "/download-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        saved_tmpdir_ = outer ? std::optional<std::string>(outer) : std::nullopt;
        setenv("TMPDIR", root_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_tmpdir_) setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
        else unsetenv("TMPDIR");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    std::expected<vorla::download::Progress, std::string> append(std::string text) {
        return vorla::download::append_chunk(slot_, text);
    }

    fs::path root_;
    std::optional<std::string> saved_tmpdir_;
    vorla::download::LockedSlot slot_;
};

TEST_F(Transfer, ChunksAppendAndCount) {
    auto path = vorla::download::begin(slot_, "vorla-kerrin", "a/b.deb", 6);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, root_ / "vorla-kerrin" / "b.deb");
    EXPECT_EQ(fs::file_size(*path), 0u);
    auto first = append("QUJD");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->received, 3u);
    EXPECT_EQ(first->total, 6u);
    auto empty = append("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->received, 3u);
    auto second = append("REVG");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->received, 6u);
    EXPECT_EQ(read(*path), "ABCDEF");
    auto bad = append("**");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "bad base64");
}

TEST_F(Transfer, BeginTwiceStartsAFreshFileAndForgetsTheOldName) {
    auto first = vorla::download::begin(slot_, "vorla-update", "one.exe", std::nullopt);
    ASSERT_TRUE(first);
    ASSERT_TRUE(append("QUJD"));
    auto again = vorla::download::begin(slot_, "vorla-update", "one.exe", 9);
    ASSERT_TRUE(again);
    EXPECT_EQ(fs::file_size(*again), 0u);
    {
        auto guard = slot_.lock();
        ASSERT_TRUE(guard);
        EXPECT_EQ((*guard)->received, 0u);
        EXPECT_EQ((*guard)->total, 9u);
    }
    ASSERT_TRUE(append("QUJD"));
    auto other = vorla::download::begin(slot_, "vorla-update", "two.exe", std::nullopt);
    ASSERT_TRUE(other);
    EXPECT_EQ(read(*again), "ABC");  // left in the folder
    ASSERT_TRUE(append("REVG"));
    EXPECT_EQ(read(*other), "DEF");
    EXPECT_EQ(read(*again), "ABC");
}

TEST_F(Transfer, PlantedLinksAndForeignFilesAreNeverWrittenThrough) {
    const fs::path folder = root_ / "vorla-kerrin";
    fs::create_directories(folder);
    const fs::path victim = root_ / "victim";
    write(victim, "precious");
    // A link waiting under the name begin will use: replaced, not followed.
    fs::create_symlink(victim, folder / "x.deb");
    auto path = vorla::download::begin(slot_, "vorla-kerrin", "x.deb", std::nullopt);
    ASSERT_TRUE(path) << path.error();
    EXPECT_FALSE(fs::is_symlink(*path));
    ASSERT_TRUE(append("QUJD"));
    EXPECT_EQ(read(victim), "precious");

    // A link put in place of the download after begin: the chunk is refused.
    fs::remove(*path);
    fs::create_symlink(victim, *path);
    auto through_link = append("QUJD");
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error(), "Too many levels of symbolic links (os error 40)");

    // Another file put in its place: refused as if the download were gone.
    fs::remove(*path);
    write(*path, "someone else's");
    auto replaced = append("QUJD");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(read(*path), "someone else's");
    EXPECT_EQ(read(victim), "precious");
}

TEST_F(Transfer, AChunkAfterTheFileWasDeletedIsRefusedAndNothingIsRecreated) {
    auto path = vorla::download::begin(slot_, "vorla-kerrin", "y.exe", std::nullopt);
    ASSERT_TRUE(path);
    fs::remove(*path);
    auto chunk = append("QUJD");
    ASSERT_FALSE(chunk);
    EXPECT_EQ(chunk.error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(*path));
}

TEST_F(Transfer, TheChannelFolderMustBeARealFolderOfThisUser) {
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, root_ / "vorla-update");
    auto linked = vorla::download::begin(slot_, "vorla-update", "u.exe", std::nullopt);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), "Not a directory (os error 20)");
    EXPECT_TRUE(fs::is_empty(elsewhere));

    fs::create_directories(root_ / "vorla-kerrin");
    ASSERT_EQ(chown((root_ / "vorla-kerrin").c_str(), 65534, 65534), 0) << "the test world runs as root";
    auto foreign = vorla::download::begin(slot_, "vorla-kerrin", "k.exe", std::nullopt);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), "Permission denied (os error 13)");
    EXPECT_FALSE(fs::exists(root_ / "vorla-kerrin" / "k.exe"));

    // Neither failure touched the slot.
    auto chunk = append("QUJD");
    ASSERT_FALSE(chunk);
    EXPECT_EQ(chunk.error(), "no download in progress");
}

TEST_F(Transfer, TheFolderAndItsParentsAreMadeWithTheUsualBits) {
    const mode_t old = umask(022);
    setenv("TMPDIR", (root_ / "deeper" / "tmp").c_str(), 1);
    auto path = vorla::download::begin(slot_, "vorla-update", "z.exe", std::nullopt);
    umask(old);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(fs::status(root_ / "deeper" / "tmp" / "vorla-update").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(*path).permissions(), fs::perms(0644));
}

}  // namespace
