// The built program and the libraries it opens on first use: none of them is linked directly,
// and each name the program asks the dynamic loader for is the SONAME of the library file that
// the build found and compiled against.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Pclose {
    void operator()(FILE* pipe) const { ::pclose(pipe); }
};

// The values of one kind of dynamic entry ("NEEDED", "SONAME") of an ELF file, as readelf shows
// them in brackets.
std::vector<std::string> dynamic_entries(const std::string& file, const std::string& kind) {
    const std::string command = std::string(READELF) + " -d --wide '" + file + "'";
    std::unique_ptr<FILE, Pclose> pipe(::popen(command.c_str(), "r"));
    EXPECT_NE(pipe, nullptr) << command;
    std::vector<std::string> values;
    if (!pipe)
        return values;
    std::array<char, 4096> line{};
    while (std::fgets(line.data(), line.size(), pipe.get()) != nullptr) {
        const std::string text(line.data());
        if (text.find("(" + kind + ")") == std::string::npos)
            continue;
        const auto open = text.find('[');
        const auto close = text.find(']', open);
        if (open != std::string::npos && close != std::string::npos)
            values.push_back(text.substr(open + 1, close - open - 1));
    }
    return values;
}

struct Lazy {
    std::string soname;
    std::string file;
};

std::vector<Lazy> lazy_libraries() {
    std::ifstream list(LAZY_LIBRARIES_FILE);
    std::vector<Lazy> libraries;
    Lazy entry;
    while (list >> entry.soname >> entry.file)
        libraries.push_back(entry);
    return libraries;
}

TEST(LazyLibraries, TheProgramLinksNoneOfThemDirectly) {
    const auto needed = dynamic_entries(CHAT_PROGRAM, "NEEDED");
    ASSERT_FALSE(needed.empty()) << "no needed libraries read from " << CHAT_PROGRAM;
    const std::set<std::string> linked(needed.begin(), needed.end());
    const auto libraries = lazy_libraries();
    ASSERT_EQ(libraries.size(), 5u);
    for (const auto& library : libraries)
        EXPECT_EQ(linked.count(library.soname), 0u) << library.soname << " is linked directly";
}

TEST(LazyLibraries, EachNameOpenedIsTheSonameOfTheLibraryTheBuildFound) {
    const std::array<std::string, 5> opened = {FW_CURL_SONAME, FW_CRYPTO_SONAME, FW_SSL_SONAME,
                                               FW_SODIUM_SONAME, FW_ZIP_SONAME};
    const auto libraries = lazy_libraries();
    ASSERT_EQ(libraries.size(), opened.size());
    for (std::size_t i = 0; i < opened.size(); ++i) {
        EXPECT_EQ(libraries[i].soname, opened[i]);
        EXPECT_EQ(dynamic_entries(libraries[i].file, "SONAME"), std::vector<std::string>{opened[i]})
            << libraries[i].file;
    }
}

} // namespace
