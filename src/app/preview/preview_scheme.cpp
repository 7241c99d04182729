/*
 * Turns a request path into a complete answer with status, type, cache policy and body. The
 * dispatcher cuts the query off and then picks the bootstrap script, the stream page, a stored
 * document or a kit bundle; whatever matches none of these is a 404. Documents come out of the
 * preview store and get the bootstrap tag on the way, while scripts come from the assets passed
 * in. The content-security policy is built separately, once, for the caller to attach.
 */
#include "app/preview/preview_scheme.h"

#include <array>

#include "core/native_error.h"
#include "core/text.h"

namespace vek::app {
namespace {

constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
constexpr std::string_view kScriptType = "text/javascript; charset=utf-8";
constexpr std::string_view kTextType = "text/plain; charset=utf-8";
constexpr std::string_view kNoStore = "no-store";
// One year in seconds (365 * 86400 = 31536000). Such long caching works only because the stamp is
// part of a bundle's address: new bundles need a new stamp, or a page may keep running the old
// text.
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";

constexpr std::string_view kBootPath = "/__va/boot.js";
constexpr std::string_view kStreamPath = "/stream";
constexpr std::string_view kDocPrefix = "/doc/";
constexpr std::string_view kKitPrefix = "/__va/ui/";
constexpr std::string_view kGonePage = "<!doctype html><p>This preview is no longer in memory.</p>";
constexpr std::string_view kNotFound = "not found";
// Lower case, since it is searched for in lowered text, and without the closing bracket, so
// doctypes with further words match too.
constexpr std::string_view kDoctype = "<!doctype";

// Where preview pages may load from besides their own origin: public script CDNs, one
// utility-CSS CDN and the web-font origins.
constexpr std::string_view kOwnOrigins = "vekpreview: http://vekpreview.localhost";
constexpr std::array<std::string_view, 4> kScriptCdns = {"https://cdn.jsdelivr.net", "https://unpkg.com",
                                                          "https://cdnjs.cloudflare.com", "https://esm.sh"};
constexpr std::string_view kUtilityCssCdn = "https://cdn.tailwindcss.com";
constexpr std::string_view kFontStylesheetOrigin = "https://fonts.googleapis.com";
constexpr std::string_view kFontFileOrigin = "https://fonts.gstatic.com";

std::string script_cdns() {
    std::string out;
    for (auto origin : kScriptCdns) {
        if (!out.empty()) out += ' ';
        out += origin;
    }
    return out;
}

// Starts from default-src 'none', so a kind of resource that no directive names is blocked. Each
// source list is separated by spaces and the directives by "; ". Scripts may connect to the script
// CDNs only; the preview's own origin is not in connect-src.
std::string build_policy() {
    const std::string own(kOwnOrigins);
    const std::string cdns = script_cdns();
    const std::string directives[] = {
        "default-src 'none'",
        "script-src " + own + " 'unsafe-inline' 'unsafe-eval' " + cdns + " " + std::string(kUtilityCssCdn),
        "style-src " + own + " 'unsafe-inline' " + cdns + " " + std::string(kFontStylesheetOrigin),
        "font-src " + own + " data: " + cdns + " " + std::string(kFontFileOrigin),
        "img-src " + own + " data: blob: https:",
        "media-src data: blob: https:",
        "connect-src " + cdns,
        "worker-src blob:; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'",
    };
    std::string policy;
    for (const auto& d : directives) {
        if (!policy.empty()) policy += "; ";
        policy += d;
    }
    return policy;
}

std::string boot_tag(std::string_view mode) {
    return "<script src=\"/__va/boot.js\" data-mode=\"" + std::string(mode) + "\"></script>";
}

// Type and cache policy are kept as views, so they must outlive the answer; the constants above
// do. The body is owned by the answer.
PreviewAnswer answer(int status, std::string_view type, std::string_view cache, std::string body) {
    return PreviewAnswer{status, type, cache, std::move(body)};
}

PreviewAnswer not_found_answer() { return answer(404, kTextType, kNoStore, std::string(kNotFound)); }

// Exact, case-sensitive match. The pointer refers into the caller's bundle span and is valid only
// as long as that is.
const KitBundle* find_bundle(std::string_view file_name, const PreviewAssets& assets) {
    for (const auto& bundle : assets.bundles) {
        if (bundle.name == file_name) return &bundle;
    }
    return nullptr;
}

PreviewAnswer answer_kit(std::string_view rest, const PreviewAssets& assets) {
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return not_found_answer();
    std::string_view stamp = rest.substr(0, slash);
    std::string_view file = rest.substr(slash + 1);
    // Without the check for an empty stamp, assets that have none would match a path with nothing
    // between the slashes, and that answer would be cached for a year.
    if (assets.kit_stamp.empty() || stamp != assets.kit_stamp) return not_found_answer();
    const KitBundle* bundle = find_bundle(file, assets);
    if (!bundle) return not_found_answer();
    return answer(200, kScriptType, kImmutable, std::string(bundle->text));
}

// A malformed id, one never stored and one already evicted look the same to the frame: a 404 with
// a small HTML page it can show. A found document is marked as just used by serve.
PreviewAnswer answer_document(std::string_view id, PreviewStore& store) {
    auto html = is_valid_preview_id(id) ? store.serve(id) : std::nullopt;
    if (!html) return answer(404, kHtmlType, kNoStore, std::string(kGonePage));
    return answer(200, kHtmlType, kNoStore, insert_boot_tag(*html, "doc"));
}

}  // namespace

const std::string& preview_content_security_policy() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::string policy = build_policy();
    return policy;
}

// Lowering ASCII letters keeps every byte in its place, so an offset found in the lowered copy
// fits the original. In "<!DOCTYPE html><p>" the bracket is at 14, so the tag goes in at 15. With
// no doctype, or one that is never closed, it goes in at 0.
std::string insert_boot_tag(std::string_view html, std::string_view mode) {
    std::string tag = boot_tag(mode);
    std::size_t at = 0;
    // The search ignores ASCII case; the document itself is copied unchanged.
    std::string lowered = to_lower_ascii(html);
    if (auto doctype = lowered.find(kDoctype); doctype != std::string::npos) {
        if (auto close = lowered.find('>', doctype + kDoctype.size()); close != std::string::npos) at = close + 1;
    }
    std::string out;
    out.reserve(html.size() + tag.size());
    out.append(html.substr(0, at));
    out += tag;
    out.append(html.substr(at));
    return out;
}

std::string preview_stream_page() {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width,initial-scale=1\">" +
           boot_tag("stream") + "</head><body></body></html>";
}

PreviewAnswer answer_preview_request(std::string_view path, PreviewStore& store, const PreviewAssets& assets) {
    // The query goes first, because the fixed paths are compared whole and the rest of a document
    // path is taken as the id: "/doc/a1?x=2" becomes "/doc/a1" and then the id "a1".
    if (auto query = path.find('?'); query != std::string_view::npos) path = path.substr(0, query);
    if (path == kBootPath) return answer(200, kScriptType, kNoStore, std::string(assets.boot_script));
    if (path == kStreamPath) return answer(200, kHtmlType, kNoStore, preview_stream_page());
    if (path.starts_with(kDocPrefix)) return answer_document(path.substr(kDocPrefix.size()), store);
    if (path.starts_with(kKitPrefix)) return answer_kit(path.substr(kKitPrefix.size()), assets);
    return not_found_answer();
}

Result<std::string> preview_kit_bundle(std::string_view name, const PreviewAssets& assets) {
    std::string file = std::string(name) + ".js";
    const KitBundle* bundle = find_bundle(file, assets);
    if (!bundle) return not_found("no UI kit bundle named " + std::string(name));
    // The text is handed on to the interface as a string, so bytes that are not UTF-8 are reported
    // as an error here; answer_kit passes the bytes on without this check.
    if (!is_valid_utf8(bundle->text)) return internal_error("UI kit bundle is not UTF-8: invalid byte sequence");
    return std::string(bundle->text);
}

}  // namespace vek::app
