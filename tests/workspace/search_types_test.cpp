// The file-type table against ripgrep's own type table: for every type whose globs are the
// same in both, the files selected from a tree holding one file per glob must be the same.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "search_fixture.h"
#include "workspace/search/file_types.h"

using namespace vek;
using namespace vek::search_test;
using namespace vek::workspace::search;

namespace {

// Cuts `text` at each `sep`; the pieces do not contain it. "a, b" with ", " gives "a" and "b".
// Empty text gives no pieces, and a separator at the very end adds no empty last piece, because
// the loop stops once the rest is empty.
std::vector<std::string> split(std::string_view text, std::string_view sep) {
    std::vector<std::string> out;
    while (!text.empty()) {
        auto at = text.find(sep);
        out.emplace_back(text.substr(0, at));
        text = at == std::string_view::npos ? std::string_view{} : text.substr(at + sep.size());
    }
    return out;
}

// A file name a glob matches: `*` → "x", `?` → "q", a class → its first member.
std::string sample_name(const std::string& glob) {
    std::string out;
    for (std::size_t i = 0; i < glob.size(); ++i) {
        char c = glob[i];
        if (c == '*') out += 'x';
        else if (c == '?') out += 'q';
        else if (c == '[') {
            // "[Mm]akefile" gives "Makefile": the member after the bracket is taken, then `i`
            // jumps to the closing bracket and the loop steps past it. The glob must close its
            // class.
            out += glob[i + 1];
            i = glob.find(']', i + 2);
        } else out += c;
    }
    return out;
}

}  // namespace

TEST(SearchTypes, TableHasEveryNameOnce) {
    std::set<std::string> names;
    std::size_t aliases = 0;
    for (const auto& t : file_type_table()) {
        // Names and aliases go into one set, so an alias that repeats another type's name fails
        // too.
        EXPECT_TRUE(names.insert(std::string(t.name)).second) << t.name;
        if (!t.alias.empty()) {
            ++aliases;
            EXPECT_TRUE(names.insert(std::string(t.alias)).second) << t.alias;
        }
        EXPECT_FALSE(t.globs.empty()) << t.name;
    }
    EXPECT_EQ(file_type_table().size(), 219u);
    EXPECT_EQ(aliases, 5u);
    EXPECT_EQ(FileTypeFilter::select("nope").error(), "unrecognized file type: nope");
}

TEST(SearchTypes, SharedTypesSelectWhatRipgrepSelects) {
    std::map<std::string, std::set<std::string>> rg_types;
    for (const auto& line : lines_of(run_capture("rg --no-config --type-list"))) {
        auto colon = line.find(": ");
        auto globs = split(line.substr(colon + 2), ", ");
        // Held as a set, so the order in which either table lists its globs does not matter.
        rg_types[line.substr(0, colon)] = {globs.begin(), globs.end()};
    }
    ASSERT_FALSE(rg_types.empty());
    TempTree t;
    std::vector<std::string> shared;
    for (const auto& type : file_type_table()) {
        auto globs = split(type.globs, " ");
        // Files are made for unshared types too, so a shared type that selects too much is caught.
        for (const auto& g : globs) t.file(sample_name(g), "x\n");
        auto it = rg_types.find(std::string(type.name));
        if (it != rg_types.end() && it->second == std::set<std::string>(globs.begin(), globs.end()))
            shared.emplace_back(type.name);
    }
    // A floor on the number of compared types; without it, a parsing slip that left `shared`
    // nearly empty would pass unnoticed.
    EXPECT_GT(shared.size(), 140u);
    std::vector<std::string> all_files;
    for (const auto& entry : std::filesystem::directory_iterator(t.root())) all_files.push_back(entry.path().filename());
    for (const auto& name : shared) {
        auto filter = FileTypeFilter::select(name);
        ASSERT_TRUE(filter) << name;
        std::vector<std::string> ours;
        for (const auto& f : all_files)
            if (filter->matches(f)) ours.push_back(f);
        // Directory iteration has no fixed order, hence the sort before comparing.
        EXPECT_EQ(sorted(ours), rg_lines(t.root(), "--files --hidden -t" + name)) << name;
    }
}
