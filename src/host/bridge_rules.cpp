/*
 * Decides by plain comparison of strings and flags what the pages may ask of the native side, and
 * writes the texts that cross to them. Requests and navigations both lean on the one test for a
 * bundle address, so a change to it moves both. A call is first admitted by its headers and
 * calling view, and its path is decoded to a command name separately. Nothing here keeps state
 * between calls.
 */
#include "host/bridge_rules.h"

#include "core/app_host.h"
#include "core/text.h"

namespace vek::host {
namespace {

constexpr std::string_view kPostMethod = "POST";
constexpr std::string_view kOptionsMethod = "OPTIONS";
constexpr std::string_view kSrcdocUri = "about:srcdoc";
// about: pages (about:blank above all) load without a response to judge, so they are refused
// before their load starts: a frame keeps what it shows, the main view keeps the bundle.
constexpr std::string_view kAboutScheme = "about:";
constexpr std::string_view kBlobScheme = "blob:";
constexpr std::string_view kOutsideSchemes[] = {"http:", "https:", "mailto:"};
// Room for the name and a small payload, so most entries are written without growing.
constexpr std::size_t kEntryReserve = 256;

bool equals(const std::optional<std::string_view>& value, std::string_view expected) {
    return value && *value == expected;
}

// Compares every byte whatever the first difference, so the time taken tells nothing of the key.
bool same_key(std::string_view given, std::string_view expected) {
    // An empty run key matches nothing, so an empty header cannot pass when no key was set.
    if (given.size() != expected.size() || expected.empty()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return diff == 0;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape needs two digits after the sign: "%41" gives 4 * 16 + 1 = 65, "A", while "%4"
        // at the end of the text fails the whole decode.
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hex_value(text[i + 1]);
        int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    // Only the text is lowered, so the prefix must already be in lower case.
    return to_lower_ascii(text.substr(0, prefix.size())) == prefix;
}

bool opens_outside(std::string_view uri) {
    for (auto scheme : kOutsideSchemes) {
        if (starts_with_ascii_nocase(uri, scheme)) return true;
    }
    return false;
}

}  // namespace

bool is_bundle_uri(std::string_view uri) {
    return uri.size() > kBundleOrigin.size() && uri.starts_with(kBundleOrigin) && uri[kBundleOrigin.size()] == '/';
}

IpcAdmission admit_ipc_request(const IpcRequestFacts& request, std::string_view run_key) {
    // Preflights are told apart before the other checks because a browser sends them without the
    // custom key header; the checks below would refuse them.
    if (equals(request.method, kOptionsMethod)) return IpcAdmission::Preflight;
    if (!equals(request.method, kPostMethod)) return IpcAdmission::Refuse;
    if (!request.from_known_view || !is_bundle_uri(request.view_uri)) return IpcAdmission::Refuse;
    if (!equals(request.origin, kBundleOrigin)) return IpcAdmission::Refuse;
    if (!request.referer || !is_bundle_uri(*request.referer)) return IpcAdmission::Refuse;
    if (!request.key || !same_key(*request.key, run_key)) return IpcAdmission::Refuse;
    return IpcAdmission::Admit;
}

std::optional<std::string> ipc_command_name(std::string_view path) {
    if (path.size() < 2 || path.front() != '/') return std::nullopt;
    auto name = percent_decode(path.substr(1));
    // Checked after decoding, since escapes can spell bytes that are not UTF-8: "/%FF" decodes
    // well but names no command.
    if (!name || name->empty() || !is_valid_utf8(*name)) return std::nullopt;
    return name;
}

NavigationVerdict judge_navigation(const NavigationFacts& navigation) {
    std::string_view uri = navigation.uri;
    if (uri == kSrcdocUri || starts_with_ascii_nocase(uri, kAboutScheme)) return NavigationVerdict::Refuse;
    if (uri.starts_with(kBlobScheme) && is_bundle_uri(uri.substr(kBlobScheme.size()))) return NavigationVerdict::Refuse;
    bool bundle = is_bundle_uri(uri);
    bool followed = navigation.user_gesture && (navigation.new_window || navigation.link_click);
    // Must come before the new-window refusal, which would swallow these links. A clicked "https:"
    // link opens outside; the same address opened in a new window by a script without a gesture is
    // refused, and loaded in a frame without a click it is allowed.
    if (!bundle && followed && opens_outside(uri)) return NavigationVerdict::OpenOutside;
    if (navigation.new_window) return NavigationVerdict::Refuse;
    return NavigationVerdict::Allow;
}

std::optional<std::string> event_entry(std::string_view event, const Json& payload) {
    if (!is_valid_event_name(event)) return std::nullopt;
    // Valid names need no escaping.
    std::string entry;
    try {
        entry.reserve(kEntryReserve);
        entry += "{\"event\":\"";
        entry += event;
        entry += "\",\"payload\":";
        // Written straight into the entry: no text of its own that is then copied in.
        nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(entry), ' ',
                                                  Json::error_handler_t::replace);
        // Compact output, with characters beyond ASCII left as UTF-8 instead of being escaped.
        writer.dump(payload, false, false, 0);
        entry += '}';
    } catch (const std::exception&) {
        return std::nullopt;  // only allocation can fail here
    }
    return entry;
}

std::string invoke_key_script(std::string_view key, KeyExposure exposure) {
    // The key goes between the quotes unescaped, which holds only while it is hex text.
    std::string quoted = "'" + std::string(key) + "'";
    std::string readable = exposure == KeyExposure::Readable ? "key:" + quoted + "," : "";
    // The first take() returns the key and clears the closure's copy, so a second one returns
    // null. The frozen object and the fixed property keep page scripts from replacing either.
    return "(function(){var k=" + quoted + ";Object.defineProperty(window,'__VEK_IPC__',{value:Object.freeze({" +
           readable + "take:function(){var v=k;k=null;return v;}}),writable:false,configurable:false});})();";
}

std::string_view bridge_filter_rules() {
    return R"([{"trigger":{"url-filter":"^ipc:","load-context":["child-frame"]},"action":{"type":"block"}}])";
}

}  // namespace vek::host
