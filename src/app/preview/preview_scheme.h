// The answers of the `vekpreview` scheme: stored documents with the preview bootstrap tag, the
// stream page, the bootstrap script and the stamped UI-kit bundles, every answer under the
// preview content-security policy. Plain functions of a path, so the window only relays them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/preview/preview_store.h"
#include "core/result.h"

namespace vek::app {

inline constexpr std::string_view kPreviewScheme = "vekpreview";

struct KitBundle {
    std::string_view name;  // "core.js"
    std::string_view text;
};

// The texts a preview answer is made of.
struct PreviewAssets {
    std::string_view boot_script;
    std::string_view kit_stamp;  // 12 lower-case hexadecimal characters
    std::span<const KitBundle> bundles;
};

// The embedded bootstrap script and kit bundles (generated at build time).
PreviewAssets embedded_preview_assets();

struct PreviewAnswer {
    int status = 200;
    std::string_view content_type;
    std::string_view cache_control;
    std::string body;
};

// The headers every answer carries besides its own type and cache policy.
inline constexpr std::string_view kNoSniffHeader = "X-Content-Type-Options";
inline constexpr std::string_view kNoSniffValue = "nosniff";
const std::string& preview_content_security_policy();

// Answers one request by the path of its address (a query after "?" is ignored). Never fails.
PreviewAnswer answer_preview_request(std::string_view path, PreviewStore& store, const PreviewAssets& assets);

// The document with `<script src="/__va/boot.js" data-mode="<mode>"></script>` right after its
// first doctype (ASCII case ignored), or in front of everything when it has none.
std::string insert_boot_tag(std::string_view html, std::string_view mode);

// The fixed page that stream frames load; the bootstrap script fills it.
std::string preview_stream_page();

// `preview_kit_bundle`: the bundle named `name` + ".js", exactly.
Result<std::string> preview_kit_bundle(std::string_view name, const PreviewAssets& assets);

}  // namespace vek::app
