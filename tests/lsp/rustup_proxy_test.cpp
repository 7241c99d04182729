// rust-analyzer reached through a rustup proxy: a stand-in rustup on the PATH, with
// rust-analyzer linked to it as rustup links its proxies, counts only once rustup can name the
// component's program.
#include <unistd.h>

#include "lsp_test_support.h"
#include "support/scoped_env.h"

namespace vek::test {
namespace {

// Answers "which <tool>" only for tools marked installed beside it, as rustup does.
constexpr const char* kFakeRustup = R"(#!/bin/sh
here=$(dirname "$0")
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

        // Once the component is there, the proxy runs it.
        write_file(bin_ + "/installed-rust-analyzer", "");
        EXPECT_EQ(rust_row()["available"], true);
    }
}

}  // namespace
}  // namespace vek::test
