/*
 * Calls the helpers beneath the workspace file commands directly, without the command surface. An
 * exception thrown inside a job must come back as an error result, a parent folder is worked out
 * for absolute and relative paths, and a copy keeps permission bits.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "file_fixture.h"
#include "workspace/file_io.h"

using namespace vek;
using namespace vek::workspace;

TEST(FileIo, AThrowingBodyAnswersItsOwnDescriptionBare) {
    auto r = run_file_job([]() -> Result<int> { throw std::runtime_error("worker fell over"); });
    EXPECT_EQ(r.error(), "worker fell over");
    EXPECT_EQ(*run_file_job([] { return Result<int>(7); }), 7);
}

TEST(FileIo, ParentDirTable) {
    std::pair<const char*, const char*> cases[] = {
        {"/w/a/b.txt", "/w/a"}, {"/a", "/"}, {"a", ""}, {"a/b/", "a"}, {"a//b", "a"}, {"/w/new/", "/w"},
    };
    for (auto [path, parent] : cases) EXPECT_EQ(parent_dir(path), parent) << path;
}

TEST(FileIo, CopyCarriesModeAndRefusesSpecialFiles) {
    test::TempDir d;
    test::put(d / "src", "data");
    ::chmod((d / "src").c_str(), 0705);
    // The answer is the number of bytes copied, 4 for "data".
    EXPECT_EQ(*copy_file_with_mode(d / "src", d / "dst"), 4u);
    EXPECT_EQ(test::mode_of(d / "dst"), 0705u);
    // Reading /dev/zero never reaches an end, so it has to be refused before copying, with no
    // destination left behind.
    EXPECT_EQ(copy_file_with_mode("/dev/zero", d / "z").error(), "INVALID_ARGUMENT: not a file");
    EXPECT_FALSE(test::exists(d / "z"));
}
