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
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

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

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Width x height from a PNG's header.
std::string png_size(const fs::path& path) {
    const std::string bytes = read_file(path);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
        return "not a PNG";
    }
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return std::to_string(be32(16)) + "x" + std::to_string(be32(20));
}

std::map<std::string, std::string> desktop_keys(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (auto eq = line.find('='); eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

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
    auto keys = desktop_keys(text);
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "Brimlet");
    EXPECT_EQ(keys["Comment"], identity().app.description);
    EXPECT_EQ(keys["Exec"], identity().program_package_name + " %u");
    EXPECT_EQ(keys["Icon"], identity().app.identifier);
    EXPECT_EQ(keys["Terminal"], "false");
    EXPECT_FALSE(keys["Categories"].empty());
}

class DebianPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* tmp = std::getenv("TMPDIR");
        scratch_ = fs::path(tmp ? tmp : "/tmp") / "vorla-package-test";
        fs::remove_all(scratch_);
        fs::create_directories(scratch_ / "root");
        cpack_ = run({VORLA_CPACK, "--config", VORLA_CPACK_CONFIG, "-G", "DEB", "-B", scratch_ / "out"});
        for (const auto& file : fs::directory_iterator(scratch_ / "out")) {
            if (file.path().extension() == ".deb") deb_ = file.path();
        }
        if (!deb_.empty()) extract_ = run({"dpkg-deb", "-x", deb_, scratch_ / "root"});
    }
    void SetUp() override {
        ASSERT_FALSE(deb_.empty()) << "cpack made no .deb: " << cpack_.out << cpack_.err;
        ASSERT_EQ(extract_.exit, 0) << extract_.err;
    }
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
    EXPECT_EQ(field("Description"), identity().app.description);
    EXPECT_FALSE(field("Maintainer").empty());

    const auto depends = split_list(field("Depends"));
    auto depends_on = [&](const std::string& prefix) {
        return std::any_of(depends.begin(), depends.end(), [&](const std::string& d) { return d.starts_with(prefix); });
    };
    // The runtime halves of what the build links: GTK 3, WebKitGTK 4.1 with
    // JavaScriptCore, libsoup 3, libsecret, libcurl, ICU, Brotli, simdjson, GLib, C++.
    for (const char* package : {"libgtk-3-0", "libwebkit2gtk-4.1-0", "libjavascriptcoregtk-4.1-0", "libsoup-3.0-0",
                                "libsecret-1-0", "libcurl4", "libicu", "libbrotli1", "libsimdjson", "libglib2.0-0", "libstdc++6",
                                "libc6"}) {
        EXPECT_TRUE(depends_on(package)) << package << " missing from Depends: " << field("Depends");
    }
    // Nothing that only building needs.
    for (const auto& d : depends) EXPECT_FALSE(d.find("-dev") != std::string::npos) << d;
}

TEST_F(DebianPackage, InstallsTheProgramTheEntryAndEveryIconWhereADesktopLooks) {
    const std::string& id = identity().app.identifier;
    // path in the package -> (mode, the file it must equal; empty: not compared)
    std::map<std::string, std::pair<unsigned, fs::path>> expected = {
        {"usr/bin/" + identity().program_package_name, {0755, {}}},
        {"usr/share/applications/" + id + ".desktop", {0644, VORLA_DESKTOP_ENTRY}},
    };
    for (const auto& icon : identity().bundle_icons) {
        const fs::path source = fs::path(VORLA_SOURCE_DIR) / icon;
        if (source.extension() != ".png") continue;
        expected["usr/share/icons/hicolor/" + png_size(source) + "/apps/" + id + ".png"] = {0644, source};
    }
    EXPECT_EQ(expected.size(), 6u) << "the identity names four PNG icons of four sizes";

    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root())) {
        struct stat st {};
        ASSERT_EQ(lstat(entry.path().c_str(), &st), 0) << entry.path();
        const std::string relative = fs::relative(entry.path(), root());
        if (S_ISDIR(st.st_mode)) {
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
    for (const auto& [path, unused] : expected) EXPECT_TRUE(found.contains(path)) << "missing: " << path;

    // Every icon sits in the folder of its own size.
    for (const auto& path : found) {
        if (!path.starts_with("usr/share/icons/hicolor/")) continue;
        const std::string folder = fs::path(path).parent_path().parent_path().filename();
        EXPECT_EQ(png_size(root() / path), folder) << path;
    }

    const fs::path program = root() / "usr/bin" / identity().program_package_name;
    EXPECT_EQ(read_file(program).substr(0, 4), "\x7f" "ELF");
    const Outcome validate = run({"desktop-file-validate", root() / ("usr/share/applications/" + id + ".desktop")});
    EXPECT_EQ(validate.exit, 0) << validate.out << validate.err;
}

}  // namespace
