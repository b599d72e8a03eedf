// The desktop entry and the Debian package: what a desktop and dpkg see of
// the installed program, checked against the identity it was built with.
#include "context/context.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// exit is -1 when the program could not be started or was ended by a signal, which lets the tests
// tell a missing tool from one that reports a problem.
struct Outcome {
    int exit = -1;
    std::string out;
    std::string err;
};

// Runs a program by name from an argument vector and collects its output.
Outcome run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    Outcome result;
    // The null folder and environment mean that the child inherits both. On failure there is no
    // output to free, and result keeps exit -1 with the reason in err.
    if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status,
                      &error)) {
        result.err = error ? error->message : "cannot start " + argv[0];
        g_clear_error(&error);
        return result;
    }
    result.out = out ? out : "";
    result.err = err ? err : "";
    g_free(out);
    g_free(err);
    result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A file that cannot be opened reads as "", so a comparison with known content fails in the test
// instead of throwing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Width x height from a PNG's header.
std::string png_size(const fs::path& path) {
    const std::string bytes = read_file(path);
    // 24 bytes cover the signature (0 to 7), the chunk length (8 to 11), the name IHDR (12 to 15),
    // the width at 16 and the height at 20, so the reads below stay in range.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
        return "not a PNG";
    }
    // Big-endian: the bytes 00 00 01 00 give 256. The cast keeps a byte such as 0x80 from being
    // sign-extended, which would set all the higher bits.
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return std::to_string(be32(16)) + "x" + std::to_string(be32(20));
}

// Splits at the first =, so a value may contain more of them. Lines without one, such as group
// headers, are skipped. Groups are not kept apart: when a key occurs twice, the later value wins.
std::map<std::string, std::string> desktop_keys(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (auto eq = line.find('='); eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// Cuts a control field at its commas and trims each item: "a (>= 1), b" gives "a (>= 1)" and "b".
// An all-blank item is emptied by the first erase; in the second, npos + 1 wraps to 0 and nothing
// is left to remove.
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> items;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ',')) {
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(" \n") + 1);
        items.push_back(item);
    }
    return items;
}

// Built on first use and kept until the program ends, so references into it, such as the
// identifier a test below holds, stay valid.
const vorla::GeneratedContext& identity() {
    static const vorla::GeneratedContext ctx = vorla::build_generated_context();
    return ctx;
}

TEST(DesktopEntry, IsValidAndOpensAnAddress) {
    const fs::path entry = VORLA_DESKTOP_ENTRY;
    EXPECT_EQ(entry.filename(), identity().app.identifier + ".desktop");
    const Outcome validate = run({"desktop-file-validate", entry});
    ASSERT_NE(validate.exit, -1) << "desktop-file-validate is missing (scripts/setup installs it): " << validate.err;
    EXPECT_EQ(validate.exit, 0) << validate.out << validate.err;
    EXPECT_EQ(validate.out + validate.err, "");  // not even a hint

    const std::string text = read_file(entry);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
    // Not const on purpose of the lookups below: [] gives "" for a missing key, so its comparison
    // fails with a readable message.
    auto keys = desktop_keys(text);
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "Brimlet");
    EXPECT_EQ(keys["Comment"], identity().app.description);
    // %u is the desktop entry code for a single URL, which is how an opened address reaches the
    // program.
    EXPECT_EQ(keys["Exec"], identity().program_package_name + " %u");
    EXPECT_EQ(keys["Icon"], identity().app.identifier);
    // The window's class (see startup_e2e_test), so a dock finds this entry.
    EXPECT_EQ(keys["StartupWMClass"], identity().app.identifier);
    EXPECT_EQ(keys["Terminal"], "false");
    EXPECT_FALSE(keys["Categories"].empty());
}

// Builds the package once for the suite: cpack writes into out and dpkg-deb unpacks into root,
// both in a scratch folder removed at the end. Building asserts nothing; the outcomes are kept in
// static members and SetUp checks them before each test, so a failed build shows cpack's own
// output. The tests only read the unpacked tree, so their order does not matter.
class DebianPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorla-package-test.XXXXXX";
        // mkdtemp replaces the XXXXXX in place and so needs a writable buffer. If it fails,
        // scratch_ and deb_ stay empty: SetUp then fails each test and TearDownTestSuite removes
        // nothing.
        if (!mkdtemp(pattern.data())) return;
        scratch_ = pattern;
        fs::create_directories(scratch_ / "root");
        cpack_ = run({VORLA_CPACK, "--config", VORLA_CPACK_CONFIG, "-G", "DEB", "-B", scratch_ / "out"});
        std::error_code missing;  // no folder: cpack failed, and SetUp says so
        for (const auto& file : fs::directory_iterator(scratch_ / "out", missing)) {
            if (file.path().extension() == ".deb") deb_ = file.path();
        }
        if (!deb_.empty()) extract_ = run({"dpkg-deb", "-x", deb_, scratch_ / "root"});
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        if (!scratch_.empty()) fs::remove_all(scratch_, ignored);
    }
    void SetUp() override {
        ASSERT_FALSE(deb_.empty()) << "cpack made no .deb: " << cpack_.out << cpack_.err;
        ASSERT_EQ(extract_.exit, 0) << extract_.err;
    }
    // Drops the newlines at the end of dpkg-deb's output but keeps inner ones, which the
    // Description check needs. It uses EXPECT because ASSERT works only in functions returning
    // void.
    static std::string field(const std::string& name) {
        Outcome f = run({"dpkg-deb", "-f", deb_, name});
        EXPECT_EQ(f.exit, 0) << f.err;
        while (!f.out.empty() && f.out.back() == '\n') f.out.pop_back();
        return f.out;
    }
    static fs::path root() { return scratch_ / "root"; }

    static inline fs::path scratch_;
    static inline fs::path deb_;
    static inline Outcome cpack_;
    static inline Outcome extract_;
};

TEST_F(DebianPackage, ControlFieldsNameTheProgramAndItsRuntimePackages) {
    const Outcome info = run({"dpkg-deb", "-I", deb_});
    EXPECT_EQ(info.exit, 0) << info.err;
    EXPECT_EQ(field("Package"), "vorla-brimlet");
    EXPECT_EQ(field("Version"), identity().app.package_version.to_string());
    EXPECT_EQ(field("Architecture"), [] {
        std::string arch = run({"dpkg", "--print-architecture"}).out;
        arch.erase(arch.find_last_not_of('\n') + 1);
        return arch;
    }());
    const std::string description = field("Description");
    // The first line is the summary, the rest the extended description. Without a newline substr
    // takes the whole text, so the summary is still compared before the ASSERT stops the test.
    const auto summary_end = description.find('\n');
    EXPECT_EQ(description.substr(0, summary_end), identity().app.description);
    ASSERT_NE(summary_end, std::string::npos) << "no extended description";
    EXPECT_GT(description.size() - summary_end, 200u) << description;
    // "Name <address>", the address with a user and a dotted host.
    const std::string maintainer = field("Maintainer");
    const auto open = maintainer.find(" <"), at = maintainer.find('@'), dot = maintainer.rfind('.');
    EXPECT_TRUE(open != std::string::npos && open > 0 && at > open + 2 && dot > at + 1 && maintainer.ends_with(">") &&
                maintainer.find_first_of(" <>", open + 2) == maintainer.size() - 1)
        << maintainer;

    const auto depends = split_list(field("Depends"));
    // A dependency with the least version dpkg-shlibdeps found: "name (>= version)".
    auto depends_on = [&](const std::string& prefix) {
        // Matching a prefix allows for package names that end in a library version: "libicu" also
        // accepts a name with a number after it. The other two conditions ask for a minimum
        // version that closes the entry.
        return std::any_of(depends.begin(), depends.end(), [&](const std::string& d) {
            return d.starts_with(prefix) && d.find(" (>= ") != std::string::npos && d.ends_with(")");
        });
    };
    // The runtime halves of what the program links (dpkg-shlibdeps reads
    // them from the binary), each versioned: GTK 3, WebKitGTK 4.1, libsoup 3,
    // libsecret, libcurl, ICU, Brotli, simdjson, GLib, C++.
    for (const char* package : {"libgtk-3-0", "libwebkit2gtk-4.1-0", "libsoup-3.0-0", "libsecret-1-0", "libcurl4",
                                "libicu", "libbrotli1", "libsimdjson", "libglib2.0-0", "libstdc++6", "libc6"}) {
        EXPECT_TRUE(depends_on(package)) << package << " missing from Depends, or without a version: "
                                         << field("Depends");
    }
    // Nothing that only building needs.
    for (const auto& d : depends) EXPECT_FALSE(d.find("-dev") != std::string::npos) << d;
    EXPECT_EQ(field("Recommends"), "speech-dispatcher, xdg-utils, pkexec");
}

TEST_F(DebianPackage, InstallsTheProgramTheEntryAndEveryIconWhereADesktopLooks) {
    const std::string& id = identity().app.identifier;
    // path in the package -> (mode, the file it must equal; empty: not compared)
    std::map<std::string, std::pair<unsigned, fs::path>> expected = {
        {"usr/bin/" + identity().program_package_name, {0755, {}}},
        {"usr/share/applications/" + id + ".desktop", {0644, VORLA_DESKTOP_ENTRY}},
        {"usr/share/man/man1/" + identity().program_package_name + ".1.gz", {0644, {}}},
        {"usr/share/doc/vorla-brimlet/changelog.gz", {0644, {}}},
        {"usr/share/doc/vorla-brimlet/copyright", {0644, VORLA_PACKAGE_DOCS_DIR "/copyright"}},
    };
    // The target folder comes from the PNG's real size, not from its file name. Two icons of the
    // same size would share one key, and the count below would miss 9, the five fixed files plus
    // four icons.
    for (const auto& icon : identity().bundle_icons) {
        const fs::path source = fs::path(VORLA_SOURCE_DIR) / icon;
        if (source.extension() != ".png") continue;
        expected["usr/share/icons/hicolor/" + png_size(source) + "/apps/" + id + ".png"] = {0644, source};
    }
    EXPECT_EQ(expected.size(), 9u) << "the identity names four PNG icons of four sizes";

    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root())) {
        struct stat st {};
        // lstat describes the entry itself, so a symbolic link is not taken for the file it points
        // to.
        ASSERT_EQ(lstat(entry.path().c_str(), &st), 0) << entry.path();
        const std::string relative = fs::relative(entry.path(), root());
        if (S_ISDIR(st.st_mode)) {
            // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a
            // stray one fails the comparison too.
            EXPECT_EQ(st.st_mode & 07777, 0755u) << relative;
            continue;
        }
        found.insert(relative);
        auto want = expected.find(relative);
        if (want == expected.end()) {
            ADD_FAILURE() << "unexpected file in the package: " << relative;
            continue;
        }
        EXPECT_TRUE(S_ISREG(st.st_mode)) << relative;
        EXPECT_EQ(st.st_mode & 07777, want->second.first) << relative;
        if (!want->second.second.empty()) {
            EXPECT_EQ(read_file(entry.path()), read_file(want->second.second)) << relative;
        }
    }
    // The loop above reports files that should not be there, this one those that are absent, so
    // together they demand an exact match.
    for (const auto& [path, unused] : expected) EXPECT_TRUE(found.contains(path)) << "missing: " << path;

    // Every icon sits in the folder of its own size.
    for (const auto& path : found) {
        if (!path.starts_with("usr/share/icons/hicolor/")) continue;
        // From usr/share/icons/hicolor/256x256/apps/x.png the two parent steps lead to 256x256,
        // which must equal the size read from the image.
        const std::string folder = fs::path(path).parent_path().parent_path().filename();
        EXPECT_EQ(png_size(root() / path), folder) << path;
    }

    const fs::path program = root() / "usr/bin" / identity().program_package_name;
    // The literal is in two parts because E is a hex digit: written as one, the escape would
    // swallow it.
    EXPECT_EQ(read_file(program).substr(0, 4), "\x7f" "ELF");
    const Outcome validate = run({"desktop-file-validate", root() / ("usr/share/applications/" + id + ".desktop")});
    EXPECT_EQ(validate.exit, 0) << validate.out << validate.err;
}

TEST_F(DebianPackage, ItsDocumentsAreWhatDebianExpects) {
    // Compressed without a name or time stamp, so a rebuild is the same byte for byte.
    for (const std::string& path : {std::string("usr/share/doc/vorla-brimlet/changelog.gz"),
                                   "usr/share/man/man1/" + identity().program_package_name + ".1.gz"}) {
        const std::string bytes = read_file(root() / path);
        ASSERT_GE(bytes.size(), 10u) << path;
        EXPECT_EQ(bytes.substr(0, 3), "\x1f\x8b\x08") << path << " is not gzip";
        // Byte 3 of a gzip header holds flags, and 0x08 says that a file name follows; bytes 4 to
        // 7 are the time stamp. The four zeros are built by count, since a plain literal would end
        // at its first zero.
        EXPECT_EQ(bytes[3] & 0x08, 0) << path << " keeps its file name";
        EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << path << " keeps a time stamp";
    }
    const Outcome changelog = run({"dpkg-parsechangelog", "-l", root() / "usr/share/doc/vorla-brimlet/changelog.gz",
                                   "-S", "Version"});
    EXPECT_EQ(changelog.exit, 0) << changelog.err;
    // field() strips the final newline while run() returns output as printed, so it is added back.
    // This ties the changelog's newest entry to the version in the control file.
    EXPECT_EQ(changelog.out, field("Version") + "\n");
    const std::string copyright = read_file(root() / "usr/share/doc/vorla-brimlet/copyright");
    EXPECT_TRUE(copyright.starts_with("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));

    // The manual page formats without a warning and names the program.
    const Outcome man = run({"man", "--warnings", "-E", "UTF-8", "-l",
                             root() / ("usr/share/man/man1/" + identity().program_package_name + ".1.gz")});
    EXPECT_EQ(man.exit, 0) << man.err;
    EXPECT_EQ(man.err, "");
    EXPECT_NE(man.out.find(identity().program_package_name), std::string::npos);
}

// What a Debian archive would refuse: lintian's errors. Its warnings and
// notes are shown when it fails, to say what else it saw.
TEST_F(DebianPackage, LintianFindsNoError) {
    const Outcome lintian = run({"lintian", "--info", "--display-info", "--pedantic", deb_});
    ASSERT_NE(lintian.exit, -1) << "lintian is missing (scripts/setup installs it): " << lintian.err;
    std::istringstream lines(lintian.out);
    std::string line;
    std::vector<std::string> tags;
    while (std::getline(lines, line)) {
        // Keeps lines such as "W: package: tag", with a colon as second character. N: lines hold
        // explanations and are dropped. The length test comes first so that line[1] exists.
        if (line.size() > 2 && line[1] == ':' && line[0] != 'N') tags.push_back(line);
    }
    const bool error = std::any_of(tags.begin(), tags.end(), [](const std::string& t) { return t.starts_with("E:"); });
    EXPECT_FALSE(error) << lintian.out << lintian.err;
    EXPECT_EQ(lintian.exit, 0) << lintian.out << lintian.err;
    for (const auto& tag : tags) std::cout << "lintian: " << tag << "\n";
}

}  // namespace
