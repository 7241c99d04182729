// Finding a program on a search path: only executable regular files count.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "browser/program_path.h"

namespace vek::browser {
namespace {

namespace fs = std::filesystem;

// Three folders under a per-process temporary root each hold an entry named chromium: a directory,
// a file without execute permission and an executable script. The search must go through the path
// in order and return only the script, or nullopt when no entry qualifies.
TEST(ProgramPath, APlainFileEarlierOnThePathDoesNotHideTheProgram) {
    fs::path root = fs::temp_directory_path() / ("vek-path-" + std::to_string(::getpid()));
    fs::create_directories(root / "first");
    fs::create_directories(root / "second");
    fs::create_directories(root / "third" / "chromium");  // a folder of that name
    std::ofstream(root / "first" / "chromium") << "not a program";
    fs::permissions(root / "first" / "chromium", fs::perms(0644));
    std::ofstream(root / "second" / "chromium") << "#!/bin/sh\n";
    fs::permissions(root / "second" / "chromium", fs::perms(0755));
    // The directory, the plain file and the empty entry made by "::" all come before the match, so
    // each must be skipped without ending the search.
    std::string path = (root / "third").string() + ":" + (root / "first").string() + "::" + (root / "second").string();
    EXPECT_EQ(find_on_path_in(path, "chromium"), (root / "second" / "chromium").string());
    EXPECT_EQ(find_on_path_in((root / "first").string(), "chromium"), std::nullopt);
    EXPECT_EQ(find_on_path_in("", "chromium"), std::nullopt);
    fs::remove_all(root);
}

}  // namespace
}  // namespace vek::browser
