// The PDF text fetch: signature check, size cap, the helper's text trimmed, and no temporary
// file left behind on any path. The helper is a stand-in script that reports the file it got.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fixtures/http_fixture.h"
#include "net/proxy.h"
#include "net/web/pdf_fetch.h"
#include "support/scoped_env.h"

using namespace vek;
using namespace vek::net;
using vek::testing::FixtureRequest;
using vek::testing::FixtureResponse;
namespace fs = std::filesystem;

namespace {

class PdfFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vek-pdf-test-XXXXXX";
        tmp_ = ::mkdtemp(tmpl);
        tmpdir_ = std::make_unique<test::ScopedEnv>("TMPDIR", tmp_);
        proxy_ = std::make_unique<test::ScopedEnv>("https_proxy", std::nullopt);
        reset_proxy_override_for_test();
        // Prints the file's mode and a text with blank lines around it; fails on "fail" in the
        // first bytes (never reads a whole 32 MiB body, which a loaded machine takes seconds for).
        helper_.program = tmp_ + "/helper.sh";
        std::ofstream(helper_.program) << "#!/bin/sh\nstat -c %a \"$1\" > \"" << tmp_
                                       << "/seen\"\nhead -c 64 \"$1\" | grep -q fail && { echo broken >&2; exit 3; }\n"
                                          "printf '\\n\\n  Page text\\n\\n'\n";
        ::chmod(helper_.program.c_str(), 0755);
        helper_.time_limit = std::chrono::seconds(60);
    }
    void TearDown() override { fs::remove_all(tmp_); }
    std::string url(const std::string& path) const {
        return "http://localhost:" + std::to_string(server_.port()) + path;
    }
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(tmp_)) {
            if (e.path().filename().string().starts_with("vek-agent-pdf-")) out.push_back(e.path());
        }
        return out;
    }

    vek::testing::HttpFixture server_;
    std::string tmp_;
    std::unique_ptr<test::ScopedEnv> tmpdir_;
    std::unique_ptr<test::ScopedEnv> proxy_;
    workspace::PdfHelper helper_;
};

}  // namespace

TEST_F(PdfFetchTest, TextOfAPdfAndRefusalsOfOtherBodies) {
    server_.route("/doc.pdf", [](const FixtureRequest&) { return FixtureResponse::text(200, "%PDF-1.4 body", "text/html"); });
    auto got = web_fetch_pdf_text(url("/doc.pdf"), true, helper_);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->text, "Page text");
    EXPECT_EQ(got->bytes, 13u);
    std::string mode;
    std::ifstream(tmp_ + "/seen") >> mode;
    EXPECT_EQ(mode, "600");

    struct Case {
        const char* path;
        std::string body;
    } refused[] = {{"/page", "<html>"}, {"/lower", "%pdf-1.4"}, {"/short", "%PD"}};
    for (const auto& c : refused) {
        server_.route(c.path, [&](const FixtureRequest&) { return FixtureResponse::text(200, c.body); });
        EXPECT_EQ(web_fetch_pdf_text(url(c.path), true, helper_).error(), "INVALID_ARGUMENT: the response is not a PDF")
            << c.path;
    }
    server_.route("/broken.pdf", [](const FixtureRequest&) { return FixtureResponse::text(200, "%PDF fail"); });
    EXPECT_FALSE(web_fetch_pdf_text(url("/broken.pdf"), true, helper_).ok());
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(PdfFetchTest, TheCapIs32MiBExactly) {
    std::string exact = "%PDF" + std::string(33554432 - 4, ' ');
    server_.route("/exact.pdf", [&](const FixtureRequest&) { return FixtureResponse::text(200, exact); });
    server_.route("/over.pdf", [&](const FixtureRequest&) { return FixtureResponse::text(200, exact + " "); });
    auto ok = web_fetch_pdf_text(url("/exact.pdf"), true, helper_);
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->bytes, 33554432u);
    EXPECT_EQ(web_fetch_pdf_text(url("/over.pdf"), true, helper_).error(),
              "response is too large (32.0 MB, limit 32 MB): " + url("/over.pdf"));
    EXPECT_TRUE(leftovers().empty());
}
