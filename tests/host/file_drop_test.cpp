// Which dropped URIs become paths for the page, and the events the page hears.
#include <gtest/gtest.h>

#include "host/file_drop.h"

namespace vek::host {
namespace {

TEST(FileDrop, LocalFileUrisBecomePaths) {
    struct Case {
        const char* what;
        std::string list;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"one file", "file:///home/u/a.txt\r\n", {"/home/u/a.txt"}},
        {"several, CRLF and LF", "file:///a\r\nfile:///b\nfile:///c", {"/a", "/b", "/c"}},
        {"percent escapes", "file:///home/u/my%20report%20%E6%8A%A5%E5%91%8A.pdf\r\n", {"/home/u/my report 报告.pdf"}},
        {"localhost host", "file://localhost/etc/hosts\r\n", {"/etc/hosts"}},
        {"comments and blank lines", "# from the file manager\r\n\r\nfile:///x\r\n", {"/x"}},
        {"a trailing zero byte", std::string("file:///x\r\n\0", 12), {"/x"}},
        {"web addresses are not files", "https://example.com/a.png\r\nfile:///y\r\n", {"/y"}},
        {"another machine's file", "file://server/share/a.txt\r\n", {}},
        {"a relative path", "a.txt\r\n", {}},
        {"not UTF-8 once decoded", "file:///tmp/%FF%FE.bin\r\nfile:///ok\r\n", {"/ok"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(dropped_paths(c.list), c.paths) << c.what;
}

TEST(FileDrop, AtMostTheLimitOfPathsIsRead) {
    std::string list;
    // Each path carries its index, so the check below can tell which end of the list was cut.
    for (std::size_t i = 0; i < kMaxDroppedPaths + 50; ++i) list += "file:///f" + std::to_string(i) + "\r\n";
    auto paths = dropped_paths(list);
    ASSERT_EQ(paths.size(), kMaxDroppedPaths);
    EXPECT_EQ(paths.front(), "/f0");
}

TEST(FileDrop, PayloadsNameThePhase) {
    // The dumped text is compared, so key order and spacing count as well as values. The "paths"
    // key is expected for the drop alone; the other two calls pass no paths.
    EXPECT_EQ(drag_drop_payload(DragPhase::Over, 10, 20).dump(), R"({"position":{"x":10,"y":20},"type":"over"})");
    EXPECT_EQ(drag_drop_payload(DragPhase::Leave, 0, 0).dump(), R"({"position":{"x":0,"y":0},"type":"leave"})");
    EXPECT_EQ(drag_drop_payload(DragPhase::Drop, 5, 6, {"/a b", "/c"}).dump(),
              R"({"paths":["/a b","/c"],"position":{"x":5,"y":6},"type":"drop"})");
}

}  // namespace
}  // namespace vek::host
