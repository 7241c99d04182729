// The preview document store, the scheme's answers and its policy, and the three commands
// through the real command surface.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/command_registry.h"
#include "app/preview/preview_scheme.h"
#include "support/calls.h"

namespace vek::app {
namespace {

constexpr std::size_t kMiB = 1048576;
const std::string kStamp = "0123456789ab";
const KitBundle kBundles[] = {{"core.js", "window.core=1"}, {"icons.js", "window.icons=1"}, {"charts.js", "window.charts=1"}};

PreviewAssets test_assets() { return PreviewAssets{"/*boot*/", kStamp, kBundles}; }

std::string doc_id(int i) { return "d" + std::to_string(i); }

TEST(PreviewStore, RefusesBadIdsAndOversizedDocumentsWithoutTouchingTheStore) {
    PreviewStore store;
    EXPECT_FALSE(store.put("keep", "<p>kept</p>"));
    struct Case {
        std::string id;
        std::size_t bytes;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {std::string(80, 'a'), 1, std::nullopt},
        {"A-z_09", 1, std::nullopt},
        {"exact", 2 * kMiB, std::nullopt},
        {std::string(81, 'a'), 1, "INVALID_ARGUMENT: preview id must be 1-80 chars of [A-Za-z0-9_-]"},
        {"", 1, "INVALID_ARGUMENT: preview id must be 1-80 chars of [A-Za-z0-9_-]"},
        {"a.b", 1, "INVALID_ARGUMENT: preview id must be 1-80 chars of [A-Za-z0-9_-]"},
        {"a/b", 1, "INVALID_ARGUMENT: preview id must be 1-80 chars of [A-Za-z0-9_-]"},
        {"é", 1, "INVALID_ARGUMENT: preview id must be 1-80 chars of [A-Za-z0-9_-]"},
        {"big", 2 * kMiB + 1, "PAYLOAD_TOO_LARGE: preview document is 2097153 bytes, limit 2097152"},
    };
    for (const auto& c : cases) {
        std::size_t before = store.total_bytes();
        auto error = store.put(c.id, std::string(c.bytes, 'x'));
        EXPECT_EQ(error, c.error) << c.id;
        if (c.error) EXPECT_EQ(store.total_bytes(), before) << c.id;
        EXPECT_EQ(store.contains(c.id), !c.error) << c.id;
    }
    EXPECT_EQ(store.serve("keep"), "<p>kept</p>");
}

TEST(PreviewStore, ReplacesDropsAndKeepsTheTotal) {
    PreviewStore store;
    EXPECT_FALSE(store.put("a", "12345"));
    EXPECT_FALSE(store.put("a", "12"));
    EXPECT_FALSE(store.put("b", "123"));
    EXPECT_EQ(store.total_bytes(), 5u);
    store.drop("a");
    store.drop("never-stored");
    store.drop("../../not an id");
    EXPECT_EQ(store.total_bytes(), 3u);
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(store.serve("a"), std::nullopt);
}

TEST(PreviewStore, EvictsTheLeastRecentlyUsedAbove64MiB) {
    PreviewStore store;
    const std::string page(2 * kMiB, 'p');
    for (int i = 0; i < 40; ++i) {
        // Serving the first document just before each put keeps it in use.
        if (i >= 32) ASSERT_TRUE(store.serve(doc_id(0)));
        ASSERT_FALSE(store.put(doc_id(i), page));
    }
    EXPECT_EQ(store.size(), 32u);
    EXPECT_EQ(store.total_bytes(), 64 * kMiB);
    EXPECT_TRUE(store.contains(doc_id(0)));
    for (int i = 1; i <= 8; ++i) EXPECT_FALSE(store.contains(doc_id(i))) << i;
    for (int i = 9; i < 40; ++i) EXPECT_TRUE(store.contains(doc_id(i))) << i;
}

TEST(PreviewScheme, InsertsTheBootTagAfterTheFirstDoctype) {
    const std::string tag = R"(<script src="/__va/boot.js" data-mode="doc"></script>)";
    struct Case {
        std::string html, expected;
    };
    const Case cases[] = {
        {"<p>hi</p>", tag + "<p>hi</p>"},
        {"", tag},
        {"<!DOCTYPE html><html><p>x</p>", "<!DOCTYPE html>" + tag + "<html><p>x</p>"},
        {"  <!doctype html>\n<body>", "  <!doctype html>" + tag + "\n<body>"},
        {"<!DocType html", tag + "<!DocType html"},
        {"<p>Ü</p><!doctype x><!doctype y>", "<p>Ü</p><!doctype x>" + tag + "<!doctype y>"},
    };
    for (const auto& c : cases) EXPECT_EQ(insert_boot_tag(c.html, "doc"), c.expected) << c.html;
}

TEST(PreviewScheme, AnswersEveryPath) {
    PreviewStore store;
    ASSERT_FALSE(store.put("doc_1", "<!doctype html><p>one</p>"));
    const auto assets = test_assets();
    const std::string html = "text/html; charset=utf-8", js = "text/javascript; charset=utf-8",
                      text = "text/plain; charset=utf-8";
    const std::string gone = "<!doctype html><p>This preview is no longer in memory.</p>";
    const std::string served = R"(<!doctype html><script src="/__va/boot.js" data-mode="doc"></script><p>one</p>)";
    struct Case {
        std::string path;
        int status;
        std::string type, cache, body;
    };
    const Case cases[] = {
        {"/__va/boot.js", 200, js, "no-store", "/*boot*/"},
        {"/__va/boot.js?n=1", 200, js, "no-store", "/*boot*/"},
        {"/stream", 200, html, "no-store", preview_stream_page()},
        {"/stream?t=%7B%7D", 200, html, "no-store", preview_stream_page()},
        {"/doc/doc_1", 200, html, "no-store", served},
        {"/doc/doc_1?t=%7B%7D&n=3", 200, html, "no-store", served},
        {"/doc/missing", 404, html, "no-store", gone},
        {"/doc/a.b", 404, html, "no-store", gone},
        {"/doc/" + std::string(81, 'a'), 404, html, "no-store", gone},
        {"/doc/", 404, html, "no-store", gone},
        {"/__va/ui/" + kStamp + "/core.js", 200, js, "public, max-age=31536000, immutable", "window.core=1"},
        {"/__va/ui/" + kStamp + "/charts.js", 200, js, "public, max-age=31536000, immutable", "window.charts=1"},
        {"/__va/ui/ffffffffffff/core.js", 404, text, "no-store", "not found"},
        {"/__va/ui/" + kStamp + "/other.js", 404, text, "no-store", "not found"},
        {"/__va/ui/" + kStamp + "/x/core.js", 404, text, "no-store", "not found"},
        {"/__va/ui/" + kStamp, 404, text, "no-store", "not found"},
        {"", 404, text, "no-store", "not found"},
        {"/", 404, text, "no-store", "not found"},
        {"/index.html", 404, text, "no-store", "not found"},
    };
    for (const auto& c : cases) {
        auto a = answer_preview_request(c.path, store, assets);
        EXPECT_EQ(a.status, c.status) << c.path;
        EXPECT_EQ(a.content_type, c.type) << c.path;
        EXPECT_EQ(a.cache_control, c.cache) << c.path;
        EXPECT_EQ(a.body, c.body) << c.path;
    }
}

TEST(PreviewScheme, StreamPageCarriesTheStreamBootTag) {
    EXPECT_EQ(preview_stream_page(),
              "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
              "content=\"width=device-width,initial-scale=1\"><script src=\"/__va/boot.js\" "
              "data-mode=\"stream\"></script></head><body></body></html>");
}

TEST(PreviewScheme, PolicyNamesOnlyThePreviewOriginsAndPublicSources) {
    const auto& policy = preview_content_security_policy();
    const std::string own = "vekpreview: http://vekpreview.localhost";
    EXPECT_TRUE(policy.starts_with("default-src 'none'; script-src " + own + " 'unsafe-inline' 'unsafe-eval' https://"));
    EXPECT_TRUE(policy.ends_with(
        "; worker-src blob:; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'"));
    EXPECT_NE(policy.find("; img-src " + own + " data: blob: https:; media-src data: blob: https:; connect-src https://"),
              std::string::npos);
    EXPECT_NE(policy.find("; style-src " + own + " 'unsafe-inline' https://"), std::string::npos);
    EXPECT_NE(policy.find("; font-src " + own + " data: https://"), std::string::npos);
    // Neither the bridge nor the interface's own origin.
    for (const char* forbidden : {"ipc:", "ipc.localhost", "vek://", "'self'", "http:;", "*"}) {
        EXPECT_EQ(policy.find(forbidden), std::string::npos) << forbidden;
    }
    // Every connect source is an https origin.
    auto connect = policy.substr(policy.find("connect-src ") + 12);
    connect = connect.substr(0, connect.find(';'));
    std::size_t pos = 0;
    while (pos < connect.size()) {
        auto end = connect.find(' ', pos);
        auto source = connect.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        EXPECT_TRUE(source.starts_with("https://")) << source;
        pos = end == std::string::npos ? connect.size() : end + 1;
    }
}

TEST(PreviewScheme, KitBundleByNameWithoutExtension) {
    const auto assets = test_assets();
    auto core = preview_kit_bundle("core", assets);
    ASSERT_TRUE(core);
    EXPECT_EQ(*core, "window.core=1");
    auto with_ext = preview_kit_bundle("core.js", assets);
    ASSERT_FALSE(with_ext);
    EXPECT_EQ(with_ext.error(), "NOT_FOUND: no UI kit bundle named core.js");
    const KitBundle broken[] = {{"core.js", "\xff\xfe"}};
    auto bad = preview_kit_bundle("core", PreviewAssets{"", kStamp, broken});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("INTERNAL: UI kit bundle is not UTF-8: ")) << bad.error();
}

TEST(PreviewScheme, EmbeddedBootstrapRemovesTheBridgeFirst) {
    auto boot = embedded_preview_assets().boot_script;
    auto bridge = boot.find("__VEK_IPC__");
    ASSERT_NE(bridge, std::string_view::npos);
    EXPECT_LT(bridge, boot.find("data-mode"));
    EXPECT_EQ(answer_preview_request("/__va/boot.js", preview_store(), embedded_preview_assets()).body, boot);
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The kit that the build made and embedded: served under the manifest's stamp, byte for byte
// the files the kit build wrote, the later bundles guarded against loading before core.js.
TEST(PreviewScheme, EmbeddedKitIsServedUnderTheManifestsStamp) {
    const auto assets = embedded_preview_assets();
    const std::string kit_dir = std::string(VEK_BINARY_DIR) + "/preview-kit";
    auto manifest = nlohmann::json::parse(read_text(kit_dir + "/manifest.json"), nullptr, false);
    ASSERT_TRUE(manifest.is_object()) << "the kit was not built into " << kit_dir;
    ASSERT_EQ(assets.kit_stamp, manifest.value("stamp", ""));
    ASSERT_EQ(assets.kit_stamp.size(), 12u);
    EXPECT_EQ(assets.kit_stamp.find_first_not_of("0123456789abcdef"), std::string_view::npos);
    const std::string stamp(assets.kit_stamp);
    for (std::string name : {"core", "icons", "charts"}) {
        auto text = preview_kit_bundle(name, assets);
        ASSERT_TRUE(text) << name;
        EXPECT_EQ(*text, read_text(kit_dir + "/" + name + ".js")) << name;
        auto served = answer_preview_request("/__va/ui/" + stamp + "/" + name + ".js", preview_store(), assets);
        EXPECT_EQ(served.status, 200) << name;
        EXPECT_EQ(served.cache_control, "public, max-age=31536000, immutable") << name;
        EXPECT_EQ(served.body, *text) << name;
        if (name != "core") {
            // The refusal comes before anything of the bundle runs.
            EXPECT_TRUE(text->starts_with("if(!(window.__vaKit&&window.__vaKit.lib))throw ")) << text->substr(0, 160);
            EXPECT_LT(text->find("UI kit " + name + ".js refused to load: load core.js first"), 160u) << name;
        }
    }
    EXPECT_EQ(answer_preview_request("/__va/ui/" + stamp + "/manifest.json", preview_store(), assets).status, 404);
    // Every module the manifest names belongs to one of the three bundles.
    for (const auto& [specifier, module] : manifest["modules"].items()) {
        auto bundle = module.value("bundle", "");
        EXPECT_TRUE(bundle == "core" || bundle == "icons" || bundle == "charts") << specifier;
        EXPECT_FALSE(module["exports"].empty()) << specifier;
    }
}

TEST(PreviewCommands, PutServeAndDropThroughTheSurface) {
    auto surface = make_command_surface();
    auto call = [&](const char* name, Json args) { return surface->invoke_blocking(test::make_call(name, std::move(args))); };
    EXPECT_EQ(call("preview_put", {{"id", "cmd_doc"}, {"html", "<b>x</b>"}}).body(), "null");
    EXPECT_EQ(answer_preview_request("/doc/cmd_doc", preview_store(), embedded_preview_assets()).status, 200);
    auto refused = call("preview_put", {{"id", "a b"}, {"html", ""}});
    EXPECT_TRUE(refused.is_error());
    EXPECT_EQ(refused.body(), "INVALID_ARGUMENT: preview id must be 1-80 chars of [A-Za-z0-9_-]");
    auto big = call("preview_put", {{"id", "big"}, {"html", std::string(2 * kMiB + 5, 'x')}});
    EXPECT_EQ(big.body(), "PAYLOAD_TOO_LARGE: preview document is 2097157 bytes, limit 2097152");
    EXPECT_EQ(call("preview_drop", {{"id", "cmd_doc"}}).body(), "null");
    EXPECT_EQ(call("preview_drop", {{"id", "never"}}).body(), "null");
    EXPECT_EQ(answer_preview_request("/doc/cmd_doc", preview_store(), embedded_preview_assets()).status, 404);
    auto missing = call("preview_kit_bundle", {{"name", "nope"}});
    EXPECT_EQ(missing.body(), "NOT_FOUND: no UI kit bundle named nope");
}

}  // namespace
}  // namespace vek::app
