// rust-analyzer reached through a rustup proxy: a stand-in rustup on the PATH, with
// rust-analyzer linked to it as rustup links its proxies, counts only once rustup can name the
// component's program.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "lsp_test_support.h"
#include "support/scoped_env.h"

namespace vek::test {
namespace {

// Answers "which <tool>" only for tools marked installed beside it, as rustup does; "component
// add <tool>" marks it. Every "which" leaves a line in "asked".
constexpr const char* kFakeRustup = R"(#!/bin/sh
here=$(dirname "$0")
if [ "$1" = component ] && [ "$2" = add ]; then touch "$here/installed-$3"; exit 0; fi
[ "$1" = which ] && echo "$2" >> "$here/asked"
if [ "$1" = which ] && [ -f "$here/installed-$2" ]; then echo "$here/toolchain/$2"; exit 0; fi
echo "error: unknown binary '$2' in toolchain 'stable'" >&2
exit 1
)";

class RustupProxy : public LspSurface {
protected:
    void SetUp() override {
        bin_ = ws_.path() + "/cargo-bin";
        write_file(bin_ + "/rustup", kFakeRustup);
        ::chmod((bin_ + "/rustup").c_str(), 0755);
    }
    Json rust_row() {
        Json rows = ok("lsp_servers", {{"workspace", ws_.path()}});
        for (const auto& r : rows)
            if (r["name"] == "rust-analyzer") return r;
        return nullptr;
    }
    TempWorkspace ws_;
    std::string bin_;
};

TEST_F(RustupProxy, AProxyWithoutItsComponentIsNotInstalled) {
    struct Case {
        const char* how;
        std::function<void(const std::string& proxy, const std::string& rustup)> make;
    } cases[] = {
        {"symbolic link", [](const std::string& p, const std::string& r) { ASSERT_EQ(::symlink(r.c_str(), p.c_str()), 0); }},
        {"hard link", [](const std::string& p, const std::string& r) { ASSERT_EQ(::link(r.c_str(), p.c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        std::string proxy = bin_ + "/rust-analyzer";
        fs::remove(proxy);
        fs::remove(bin_ + "/installed-rust-analyzer");
        c.make(proxy, bin_ + "/rustup");
        ScopedEnv path("PATH", bin_ + ":/usr/bin:/bin");

        Json row = rust_row();
        EXPECT_EQ(row["available"], false) << row.dump();
        EXPECT_EQ(row["installHint"], "rustup component add rust-analyzer");
        ws_.file("src/main.rs", "fn main() {}\n");
        std::string refused = err("lsp_query", {{"workspace", ws_.path()}, {"filePath", "src/main.rs"}, {"operation", "documentSymbol"}});
        EXPECT_NE(refused.find("Installable with lsp_install: rust-analyzer"), std::string::npos) << refused;

        // Once the component was added through the install, the proxy runs it.
        Json installed = ok("lsp_install", {{"name", "rust-analyzer"}});
        EXPECT_EQ(installed["ok"], true) << installed.dump();
        EXPECT_EQ(installed["available"], true) << installed.dump();
        EXPECT_EQ(rust_row()["available"], true);
    }
}

// Choosing and listing servers asks about every server each time: rustup is asked once for a
// while, not on every call, and again after an install.
TEST_F(RustupProxy, RustupIsAskedOnceForManyLookups) {
    std::string proxy = bin_ + "/rust-analyzer";
    ASSERT_EQ(::symlink((bin_ + "/rustup").c_str(), proxy.c_str()), 0);
    ScopedEnv path("PATH", bin_ + ":/usr/bin:/bin");
    auto times_asked = [&] {
        std::ifstream in(bin_ + "/asked");
        std::string asked((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return std::count(asked.begin(), asked.end(), '\n');
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rust_row()["available"], false);
    EXPECT_EQ(times_asked(), 1);

    Json installed = ok("lsp_install", {{"name", "rust-analyzer"}});
    EXPECT_EQ(installed["available"], true) << installed.dump();
    EXPECT_EQ(rust_row()["available"], true);
    EXPECT_EQ(times_asked(), 2);
}

}  // namespace
}  // namespace vek::test
