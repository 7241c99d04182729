#include <gtest/gtest.h>

#include "shell/terminal/grid_render.h"
#include "shell/terminal/terminal.h"

using namespace vek::shell;
using vek::shell::term::Terminal;

TEST(TerminalRender, Placeholder) {
    Terminal t(5, 20, 100, nullptr);
    t.feed("hello");
    EXPECT_EQ(grid_row_text(t, 0), "hello");
}
