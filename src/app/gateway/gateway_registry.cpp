/*
 * Keeps a process-wide table of gateway routes and answers which key, proxy and URL a request may
 * use. A sync replaces the whole table, while the key functions write the secret store first and
 * then the cached copy in the table. Lookups copy an entry under a shared lock and do the rest
 * without it. Because a sync reads the secret store unlocked, a counter of key changes lets it
 * notice keys that changed meanwhile. The second half decodes routes from JSON and registers the
 * commands, which queue their store work in arrival order.
 */
#include "app/gateway/gateway_registry.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "app/secrets/secret_store.h"
#include "core/text.h"
#include "core/url.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"

namespace vek::app {

namespace {

constexpr std::string_view kLockUnavailable = "gateway registry lock is unavailable";
// A hint reveals seven characters, so a key of this length still keeps five hidden.
constexpr std::size_t kHintMinChars = 12;

struct Entry {
    // Empty for an entry made by gateway_key_set before any sync. No URL lies under an empty list,
    // so such an entry cannot be resolved yet.
    std::vector<std::string> bases;
    std::optional<ProxyChoice> proxy;  // absent for an entry a key set made before any sync
    std::optional<std::string> key;
};

// The registry behind a readers-writer lock. A holder that failed leaves it poisoned.
struct Registry {
    std::shared_mutex mu;
    bool poisoned = false;
    std::map<std::string, Entry> entries;
    // Counts key changes; key_changed_at holds, per id, the count after its latest change
    // (kept when a sync drops the entry), so a sync can tell which keys changed after it began.
    std::uint64_t key_changes = 0;
    std::map<std::string, std::uint64_t> key_changed_at;
};

// Under the write lock: records a key change of `id`.
void note_key_change(Registry& reg, const std::string& id) { reg.key_changed_at[id] = ++reg.key_changes; }

Registry& registry() {
    // Deliberately never freed, so tasks still running at exit do not touch a destroyed object.
    // The static's initialisation is thread-safe.
    static auto* r = new Registry();  // NOLINT: process lifetime, read by relay tasks until exit
    return *r;
}

std::string secret_key_of(std::string_view id) { return std::string(kGatewayKeyPrefix) + std::string(id); }

// Unicode scalar values of valid UTF-8 text.
std::vector<std::string_view> chars_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        // The length comes from the lead byte alone, so a sequence cut off at the end of the text
        // is shortened to the bytes that are left.
        len = std::min(len, text.size() - i);
        out.push_back(text.substr(i, len));
        i += len;
    }
    return out;
}

// Below U+0020, or U+007F to U+009F.
bool has_control_chars(std::string_view text) {
    for (auto ch : chars_of(text)) {
        auto c = static_cast<unsigned char>(ch[0]);
        if (c < 0x20 || c == 0x7F) return true;
        // U+0080 to U+009F are encoded as C2 80 to C2 9F, so the second byte decides: C2 9F is
        // refused, while C2 A0, the no-break space, passes.
        if (ch.size() == 2 && c == 0xC2 && static_cast<unsigned char>(ch[1]) <= 0x9F) return true;
    }
    return false;
}

bool lies_under(const std::vector<std::string>& bases, std::string_view href) {
    for (const auto& base : bases) {
        if (url_under_base(href, base)) return true;
    }
    return false;
}

}  // namespace

// Uppercase letters, dots and slashes are refused. Each public function that takes an id runs this
// before building a secret-store name from it.
Result<void> check_gateway_id(std::string_view id) {
    bool ok = !id.empty() && id.size() <= kMaxGatewayIdLen;
    for (char c : id) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    if (!ok) return invalid_argument("invalid gateway id: " + std::string(id));
    return {};
}

Result<std::string> normalize_gateway_base(std::string_view base) {
    // Errors quote the base as given, but never a name or password before "@" in it.
    std::string given = redact_proxy_url(base);
    std::string trimmed = trim_unicode(base);
    std::string lower = to_lower_ascii(trimmed);
    if (!lower.starts_with("http://") && !lower.starts_with("https://")) {
        return invalid_argument("gateway base must be http(s): " + given);
    }
    auto parsed = parse_url(trimmed);
    if (!parsed) return invalid_argument("invalid gateway base " + given + ": " + parsed.error());
    if (!parsed->has_host || parsed->host.empty()) return invalid_argument("gateway base has no host: " + given);
    if (parsed->has_userinfo || parsed->has_query || parsed->has_fragment) {
        return invalid_argument("gateway base must not carry query, fragment or credentials: " + given);
    }
    std::string out = parsed->href;
    if (!out.ends_with('/')) out += '/';
    return out;
}

// Works in four steps: validate every route, snapshot the cached keys, read the remaining keys
// from the store, then swap the table in. The table is touched only in the last step, so an error
// in any route or store read leaves the previous routes in force. Ids not in the list lose their
// entry, but their stored keys are not deleted.
Result<void> gateway_sync(const std::vector<GatewayRoute>& routes) {
    std::map<std::string, Entry> next;
    for (const auto& route : routes) {
        if (auto ok = check_gateway_id(route.id); !ok) return ok;
        if (route.bases.empty() || route.bases.size() > kMaxGatewayBases) {
            return invalid_argument("gateway " + route.id + " needs 1-" + std::to_string(kMaxGatewayBases) + " bases");
        }
        if (route.proxy.mode == ProxyMode::Custom) {
            if (auto ok = validate_proxy_url(route.proxy.url); !ok) return ok;
        }
        Entry entry;
        entry.proxy = route.proxy;
        for (const auto& base : route.bases) {
            auto normal = normalize_gateway_base(base);
            if (!normal) return std::move(normal).take_error();
            entry.bases.push_back(std::move(*normal));
        }
        // If an id appears twice, the later route replaces the earlier one.
        next[route.id] = std::move(entry);
    }

    auto& reg = registry();
    std::map<std::string, std::string> cached;
    std::uint64_t started_at = 0;
    {
        std::shared_lock lock(reg.mu);
        if (reg.poisoned) return bare_error(std::string(kLockUnavailable));
        // Taken under the same lock as the cached keys, so a change is either already in the
        // snapshot or gets a number above this one.
        started_at = reg.key_changes;
        for (const auto& [id, entry] : reg.entries) {
            // Entries without a cached key are left out on purpose: their ids are looked up in the
            // store again below.
            if (entry.key) cached[id] = *entry.key;
        }
    }
    // Secret-store reads hold no lock: a slow keyring never blocks the relay's lookups.
    for (auto& [id, entry] : next) {
        if (auto it = cached.find(id); it != cached.end()) {
            entry.key = it->second;
            continue;
        }
        auto stored = secret_store_get(secret_key_of(id));
        if (!stored) return std::move(stored).take_error();
        entry.key = std::move(*stored);
    }

    std::unique_lock lock(reg.mu);
    // Checked again because the lock was released during the store reads.
    if (reg.poisoned) return bare_error(std::string(kLockUnavailable));
    // A key set or deleted after this sync began wins over what the sync copied or read.
    for (auto& [id, entry] : next) {
        auto changed = reg.key_changed_at.find(id);
        // If the sync began at count 4 and a key was then set, that id now holds 5 and the table's
        // key is taken. An id still at 4 or lower keeps the key gathered above.
        if (changed == reg.key_changed_at.end() || changed->second <= started_at) continue;
        auto current = reg.entries.find(id);
        // After a delete the entry is either absent or has no key, and both leave the new route
        // without one, even if the store read had still found it.
        entry.key = current == reg.entries.end() ? std::nullopt : current->second.key;
    }
    reg.entries = std::move(next);
    return {};
}

// Scans left to right and continues after each match, so matches do not overlap and the inserted
// mask is not searched again: key "abc" in "xabcabcy" gives "x******y".
std::string mask_gateway_key(std::string_view text, std::string_view key) {
    static constexpr std::string_view kMasked = "***";
    std::string out;
    // An empty key is found at every position without moving the search on, so the loop below
    // would never end.
    if (key.empty()) return std::string(text);
    std::size_t from = 0;
    for (auto at = text.find(key); at != std::string_view::npos; at = text.find(key, from)) {
        out.append(text.substr(from, at - from));
        out.append(kMasked);
        from = at + key.size();
    }
    out.append(text.substr(from));
    return out;
}

// A key that is present but too short keeps a null hint. Characters are counted rather than bytes,
// so a multi-byte character is never split: "abcdefghijkl" gives "abc…ijkl".
Json gateway_key_status_of(const std::optional<std::string>& key) {
    Json out = {{"present", key.has_value()}, {"hint", nullptr}};
    if (!key) return out;
    auto chars = chars_of(*key);
    if (chars.size() < kHintMinChars) return out;
    std::string hint;
    for (std::size_t i = 0; i < 3; ++i) hint += chars[i];
    hint += "\xE2\x80\xA6";
    for (std::size_t i = chars.size() - 4; i < chars.size(); ++i) hint += chars[i];
    out["hint"] = hint;
    return out;
}

Result<Json> gateway_key_set(std::string_view id, std::string_view key) {
    if (auto ok = check_gateway_id(id); !ok) return std::move(ok).take_error();
    std::string trimmed = trim_unicode(key);
    // Checked after trimming, so a trailing newline from a paste is harmless while one inside the
    // key is refused. The key ends up in a header value, where a line break would end the header.
    // The size limit counts bytes.
    if (trimmed.empty() || trimmed.size() > kMaxGatewayKeyBytes || has_control_chars(trimmed)) {
        return invalid_argument("gateway key is empty, too long or contains control characters");
    }
    // The store is written first: if that fails, the cached key and the change counter stay as
    // they were.
    if (auto stored = secret_store_set(secret_key_of(id), trimmed); !stored) return std::move(stored).take_error();
    auto& reg = registry();
    {
        std::unique_lock lock(reg.mu);
        if (reg.poisoned) return bare_error(std::string(kLockUnavailable));
        // Creates the entry if the id is unknown, with no bases and no proxy choice; a later sync
        // fills those in and takes over the key.
        reg.entries[std::string(id)].key = trimmed;
        note_key_change(reg, std::string(id));
    }
    return gateway_key_status_of(trimmed);
}

Result<void> gateway_key_delete(std::string_view id) {
    if (auto ok = check_gateway_id(id); !ok) return ok;
    if (auto removed = secret_store_delete(secret_key_of(id)); !removed) return removed;
    auto& reg = registry();
    std::unique_lock lock(reg.mu);
    // The key is already gone from the store, so this counts as success. A cached copy is not used
    // either, since resolving fails and the status skips the cache while the registry is poisoned.
    if (reg.poisoned) return {};
    // Only the key is cleared; the bases and proxy stay, so setting a new key makes the route
    // usable again without a sync.
    if (auto it = reg.entries.find(std::string(id)); it != reg.entries.end()) it->second.key.reset();
    // Recorded even when there is no entry, so a sync that read the key before the delete does not
    // bring it back.
    note_key_change(reg, std::string(id));
    return {};
}

// Answers from the cache when it holds a key, otherwise from the store. What the store returns is
// not cached, and a poisoned registry falls through to the store instead of failing.
Result<Json> gateway_key_status(std::string_view id) {
    if (auto ok = check_gateway_id(id); !ok) return std::move(ok).take_error();
    auto& reg = registry();
    {
        std::shared_lock lock(reg.mu);
        if (!reg.poisoned) {
            auto it = reg.entries.find(std::string(id));
            if (it != reg.entries.end() && it->second.key) return gateway_key_status_of(it->second.key);
        }
    }
    auto stored = secret_store_get(secret_key_of(id));
    if (!stored) return std::move(stored).take_error();
    return gateway_key_status_of(*stored);
}

Result<ResolvedRoute> resolve_gateway_route(std::string_view id, std::string_view url, const InheritedProxy& inherited,
                                            KeyNeed need) {
    if (auto ok = check_gateway_id(id); !ok) return std::move(ok).take_error();
    Entry entry;
    {
        auto& reg = registry();
        std::shared_lock lock(reg.mu);
        if (reg.poisoned) return bare_error(std::string(kLockUnavailable));
        auto it = reg.entries.find(std::string(id));
        if (it == reg.entries.end()) return not_found("gateway is not configured on this device: " + std::string(id));
        // Copied so that the lock is released before the URL is parsed and the inherited-proxy
        // callback runs; that callback may then take its time without holding up writers.
        entry = it->second;
    }
    auto parsed = parse_url(url);
    // The check uses the parsed form, and the same form is returned as the URL to send. It comes
    // before the key test, so a URL outside the bases is refused whether or not a key exists.
    if (!parsed || !lies_under(entry.bases, parsed->href)) {
        return invalid_argument("url is outside gateway " + std::string(id) + ": " + std::string(url));
    }
    if (!entry.key && need == KeyNeed::Required) {
        return not_found("gateway " + std::string(id) + " has no key on this device");
    }
    ResolvedRoute out{entry.key.value_or(std::string()), std::nullopt, parsed->href};
    // A missing choice counts as Inherit, the default mode of ProxyChoice.
    ProxyChoice choice = entry.proxy.value_or(ProxyChoice{});
    switch (choice.mode) {
        // An empty callback means no proxy, the same result as Direct.
        case ProxyMode::Inherit: out.proxy = inherited ? inherited() : std::nullopt; break;
        case ProxyMode::Direct: break;
        case ProxyMode::Custom: out.proxy = choice.url; break;
    }
    return out;
}

// Has three outcomes: an error for an unknown style, an empty optional for "none", and otherwise a
// header. For the two x- styles the style name is itself the header name and the key is sent bare.
Result<std::optional<HeaderPair>> gateway_auth_header(const std::optional<std::string>& style, std::string_view key) {
    std::string s = style.value_or("bearer");
    if (s == "none") return std::optional<HeaderPair>();
    if (s == "bearer") return std::optional<HeaderPair>(HeaderPair{"authorization", "Bearer " + std::string(key)});
    if (s == "x-api-key" || s == "x-goog-api-key") return std::optional<HeaderPair>(HeaderPair{s, std::string(key)});
    return invalid_argument("unknown gateway auth style: " + s);
}

void gateway_registry_reset_for_test() {
    auto& reg = registry();
    std::unique_lock lock(reg.mu);
    reg.poisoned = false;
    reg.entries.clear();
    // The counter key_changes keeps its value, so numbers handed out later are still higher than
    // any earlier snapshot.
    reg.key_changed_at.clear();
}

void gateway_registry_poison_for_test() {
    auto& reg = registry();
    std::unique_lock lock(reg.mu);
    reg.poisoned = true;
}

}  // namespace vek::app

namespace vek::ipc {

namespace {

// The pointer refers into obj and is valid only as long as obj is. A key holding JSON null gives a
// non-null pointer, so it is reported as a wrong type rather than as missing.
const Json* field(const Json& obj, const char* name) {
    auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

// The "mode" string is matched exactly, in lowercase. A "url" is looked at only for "custom" and
// is ignored otherwise; its content is not checked here but by gateway_sync.
std::optional<std::string> decode_proxy_choice(const Json& v, app::ProxyChoice& out) {
    if (!v.is_object()) return invalid_type(v, "internally tagged enum ProxyChoice");
    const Json* mode = field(v, "mode");
    if (!mode) return missing_field("mode");
    if (!mode->is_string()) return invalid_type(*mode, "variant identifier");
    auto m = mode->get<std::string>();
    if (m == "inherit") {
        out = {app::ProxyMode::Inherit, {}};
    } else if (m == "direct") {
        out = {app::ProxyMode::Direct, {}};
    } else if (m == "custom") {
        const Json* url = field(v, "url");
        if (!url) return missing_field("url");
        if (!url->is_string()) return invalid_type(*url, "a string");
        out = {app::ProxyMode::Custom, url->get<std::string>()};
    } else {
        return "unknown variant `" + m + "`, expected one of `inherit`, `direct`, `custom`";
    }
    return std::nullopt;
}

}  // namespace

// Checks shape only: id characters, the number of bases and their form are left to gateway_sync.
std::optional<std::string> ArgDecoder<app::GatewayRoute>::decode(const Json& v, app::GatewayRoute& out) {
    if (!v.is_object()) return invalid_type(v, "struct GatewayRoute");
    const Json* id = field(v, "id");
    if (!id) return missing_field("id");
    if (auto e = ArgDecoder<std::string>::decode(*id, out.id)) return e;
    const Json* bases = field(v, "bases");
    if (!bases) return missing_field("bases");
    if (auto e = ArgDecoder<std::vector<std::string>>::decode(*bases, out.bases)) return e;
    const Json* proxy = field(v, "proxy");
    if (!proxy) return missing_field("proxy");
    return decode_proxy_choice(*proxy, out.proxy);
}

std::optional<std::string> ArgDecoder<std::vector<app::GatewayRoute>>::decode(const Json& v,
                                                                             std::vector<app::GatewayRoute>& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    // Cleared first so that a reused vector does not mix old routes with new ones. One bad route
    // fails the whole list.
    out.clear();
    for (const auto& item : v) {
        app::GatewayRoute route;
        if (auto e = ArgDecoder<app::GatewayRoute>::decode(item, route)) return e;
        out.push_back(std::move(route));
    }
    return std::nullopt;
}

}  // namespace vek::ipc

namespace vek {

// vek:registrar register_gateway_commands
void register_gateway_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    using ipc::Answer;
    // The sync and the key commands reach the keyring: they run on the secret store's queue,
    // off the main loop and in arrival order, so a key change is never undone by a sync.
    table.add_deferred("gateway_sync", ipc::Mode::Sync, [](const ipc::Args& a, ipc::Responder respond) {
        // The arguments are decoded here and copied into the task, because the task runs later on
        // the store's queue and must not refer to this call's arguments.
        auto routes = a.get<std::vector<app::GatewayRoute>>("routes");
        app::answer_in_store_order(std::move(respond), [routes] { return Answer(app::gateway_sync(routes)); });
    });
    table.add_deferred("gateway_key_set", ipc::Mode::Sync, [](const ipc::Args& a, ipc::Responder respond) {
        auto id = a.str("id");
        auto key = a.str("key");
        app::answer_in_store_order(std::move(respond), [id, key] { return Answer(app::gateway_key_set(id, key)); });
    });
    table.add_deferred("gateway_key_delete", ipc::Mode::Sync, [](const ipc::Args& a, ipc::Responder respond) {
        auto id = a.str("id");
        app::answer_in_store_order(std::move(respond), [id] { return Answer(app::gateway_key_delete(id)); });
    });
    // Reading the status goes through the same queue, so a status asked for after a key change
    // reports the result of that change.
    table.add_deferred("gateway_key_status", ipc::Mode::Sync, [](const ipc::Args& a, ipc::Responder respond) {
        auto id = a.str("id");
        app::answer_in_store_order(std::move(respond), [id] { return Answer(app::gateway_key_status(id)); });
    });
    // Reads its arguments and drops the values; the answer is a refusal that points to
    // model_fetch, and the registry is not consulted.
    table.add("gateway_auth", ipc::Mode::Sync, [](const ipc::Args& a) -> Answer {
        a.str("id");
        a.str("url");
        return Answer(not_supported("gateway keys are injected by model_fetch and never returned to the webview"));
    });
}

}  // namespace vek
