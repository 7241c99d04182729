// The key-value store plugin: JSON documents under the application-data directory, one per
// file name, held in memory after their first load and addressed by a resource id. Every
// change is announced as "store://change"; documents with auto-save write through at once.
// vek:registrar register_store_plugin
#include <sys/stat.h>

#include <cstdint>
#include <map>

#include "app/command_registry.h"
#include "core/files.h"
#include "core/guarded.h"
#include "core/paths.h"

namespace vek {
namespace {

using ipc::Answer;
using ipc::Args;
using ipc::Mode;

constexpr std::string_view kChangeEvent = "store://change";
constexpr std::uint64_t kMaxDocumentBytes = 64ull << 20;

struct Document {
    std::string file;  // absolute path
    Json values = Json::object();
    Json defaults = Json::object();
    bool auto_save = true;
};

// load fills both maps together: by_path leads from the absolute file name to the id, docs from
// the id to the document. Entries are not removed and next_rid only grows, so an id stays valid
// and is not reused while the process runs.
struct Registry {
    std::map<std::uint64_t, Document> docs;
    std::map<std::string, std::uint64_t> by_path;
    std::uint64_t next_rid = 1;
};

Guarded<Registry>& registry() {
    // Never destroyed: detached pool workers may still reach it while the process exits.
    static auto* r = new Guarded<Registry>("store registry lock is unavailable");  // NOLINT
    return *r;
}

// Document names are relative paths below the data directory: no "..", no absolute paths.
Result<std::string> document_file(const std::string& path) {
    // A NUL would end the C string that stat receives, so the name checked here and the file
    // looked up could differ.
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) {
        return invalid_argument("store path must be a relative file name: " + path);
    }
    if (has_parent_component(path)) return invalid_argument("store path must not contain '..': " + path);
    auto dir = app_data_dir();
    if (!dir) return std::move(dir).take_error();
    return join_path(*dir, path);
}

Result<Json> read_document(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return Json::object();  // a new document
    auto text = read_regular_file(file, kMaxDocumentBytes);
    if (!text) return bare_error("failed to read store " + file + ": " + text.error());
    Json parsed = Json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return bare_error("store " + file + " is not a JSON object");
    return parsed;
}

// Directories are made here and not at load, so opening a new document leaves nothing on disk.
// doc.file was joined to the data directory, so a slash is present. The modes give access to the
// owner alone.
Result<void> write_document(const Document& doc) {
    auto slash = doc.file.rfind('/');
    if (auto made = create_dirs(doc.file.substr(0, slash), 0700); !made) return made;
    return write_file_atomic(doc.file, doc.values.dump(2), 0600);
}

// A null pointer means the key is gone, which differs from a stored JSON null: that is sent with
// exists true and value null. Without a host nothing is sent.
void emit_change(const Args& a, std::uint64_t rid, const std::string& key, const Json* value) {
    if (!a.call().host) return;
    a.call().host->emit(kChangeEvent, Json{{"resourceId", rid}, {"key", key}, {"exists", value != nullptr},
                                           {"value", value ? *value : Json(nullptr)}});
}

// Runs fn(Document&) for the call's resource id under the registry lock.
template <class F>
auto with_doc(const Args& a, F&& fn) {
    auto rid = a.get<std::uint64_t>("rid");
    // The return type is spelled out so that the unknown-id error and fn's own result convert to
    // one type; fn must therefore return a Result. The reference fn gets is good only while the
    // lock is held.
    return registry().with([&](Registry& r) -> decltype(fn(std::declval<Document&>())) {
        auto it = r.docs.find(rid);
        if (it == r.docs.end()) return bare_error("store resource " + std::to_string(rid) + " is not loaded");
        return fn(it->second);
    });
}

Answer load(const Args& a) {
    auto path = a.str("path");
    auto options = a.opt<Json>("options").value_or(Json::object());
    auto file = document_file(path);
    if (!file) return std::move(file).take_error();
    // The file is read under the lock, so two calls for one path cannot both create a document. An
    // already loaded path gets its existing id back, and the options of the later call are
    // ignored.
    return registry().with([&](Registry& r) -> Result<Json> {
        if (auto it = r.by_path.find(*file); it != r.by_path.end()) return Json(it->second);
        auto values = read_document(*file);
        if (!values) return std::move(values).take_error();
        Document doc{*file, std::move(*values)};
        if (options.is_object()) {
            if (options.contains("autoSave") && options["autoSave"].is_boolean()) doc.auto_save = options["autoSave"];
            if (options.contains("defaults") && options["defaults"].is_object()) doc.defaults = options["defaults"];
        }
        // Defaults stand in only for an empty document and are not merged: with defaults {"a":1},
        // {} becomes {"a":1} but {"b":2} stays as it is. Nothing is written here; the file changes
        // with the next save.
        if (doc.values.empty() && !doc.defaults.empty()) doc.values = doc.defaults;
        auto rid = r.next_rid++;
        r.by_path[*file] = rid;
        r.docs.emplace(rid, std::move(doc));
        return Json(rid);
    });
}

Answer get_store(const Args& a) {
    auto file = document_file(a.str("path"));
    if (!file) return std::move(file).take_error();
    return registry().with([&](Registry& r) -> Json {
        auto it = r.by_path.find(*file);
        return it == r.by_path.end() ? Json(nullptr) : Json(it->second);
    });
}

Result<void> save_if_auto(const Document& doc) { return doc.auto_save ? write_document(doc) : Result<void>{}; }

Answer set(const Args& a) {
    auto key = a.str("key");
    auto value = a.opt<Json>("value").value_or(Json(nullptr));
    std::uint64_t rid = 0;
    auto done = with_doc(a, [&](Document& d) -> Result<void> {
        d.values[key] = value;
        rid = a.get<std::uint64_t>("rid");
        return save_if_auto(d);
    });
    if (!done) return std::move(done).take_error();
    // Sent after with_doc has returned, so the registry lock is not held while the host emits. A
    // failed write has already returned above without an event.
    emit_change(a, rid, key, &value);
    return Answer::null();
}

Answer remove(const Args& a) {
    auto key = a.str("key");
    bool existed = false;
    auto done = with_doc(a, [&](Document& d) -> Result<void> {
        existed = d.values.erase(key) > 0;
        // Removing an absent key is no change: no write, no event, and the answer is false.
        return existed ? save_if_auto(d) : Result<void>{};
    });
    if (!done) return std::move(done).take_error();
    if (existed) emit_change(a, a.get<std::uint64_t>("rid"), key, nullptr);
    return Answer::json(existed);
}

// Replaces every value (clear: with nothing; reset: with the defaults) and announces each key.
Answer replace_all(const Args& a, bool to_defaults) {
    // Copies taken under the lock let the two sets be compared and announced after it is released.
    Json before, after;
    auto done = with_doc(a, [&](Document& d) -> Result<void> {
        before = d.values;
        d.values = to_defaults ? d.defaults : Json::object();
        after = d.values;
        return save_if_auto(d);
    });
    if (!done) return std::move(done).take_error();
    auto rid = a.get<std::uint64_t>("rid");
    // Only differences are announced. Going from {"a":1,"b":2} to {"b":2,"c":3} sends a as removed
    // here and c with 3 in the second loop, and nothing for b.
    for (const auto& [key, value] : before.items()) {
        if (!after.contains(key)) emit_change(a, rid, key, nullptr);
    }
    for (const auto& [key, value] : after.items()) {
        if (!before.contains(key) || before[key] != value) emit_change(a, rid, key, &value);
    }
    return Answer::null();
}

// The callers' functions return plain Json, which cannot carry the unknown-id error; the lambda
// widens their result to the Result that with_doc needs.
template <class F>
Answer read(const Args& a, F&& fn) {
    return with_doc(a, [&](Document& d) -> Result<Json> { return fn(d); });
}

}  // namespace

// Commands that may read or write a document's file are added as blocking; those that answer from
// the registry in memory are synchronous.
void register_store_plugin(ipc::CommandTable&, ipc::PluginRouter& plugins) {
    plugins.add_blocking("store", "load", load);
    plugins.add("store", "get_store", Mode::Sync, get_store);
    plugins.add_blocking("store", "set", set);
    plugins.add_blocking("store", "delete", remove);
    plugins.add_blocking("store", "clear", [](const Args& a) { return replace_all(a, false); });
    plugins.add_blocking("store", "reset", [](const Args& a) { return replace_all(a, true); });
    plugins.add("store", "get", Mode::Sync, [](const Args& a) {
        auto key = a.str("key");
        return read(a, [&](Document& d) {
            auto it = d.values.find(key);
            // The second element tells a stored null, [null, true], from a missing key, [null,
            // false].
            return it == d.values.end() ? Json::array({nullptr, false}) : Json::array({*it, true});
        });
    });
    plugins.add("store", "has", Mode::Sync, [](const Args& a) {
        auto key = a.str("key");
        return read(a, [&](Document& d) { return Json(d.values.contains(key)); });
    });
    plugins.add("store", "keys", Mode::Sync, [](const Args& a) {
        return read(a, [](Document& d) {
            Json out = Json::array();
            for (const auto& [k, v] : d.values.items()) out.push_back(k);
            return out;
        });
    });
    plugins.add("store", "values", Mode::Sync, [](const Args& a) {
        return read(a, [](Document& d) {
            Json out = Json::array();
            for (const auto& [k, v] : d.values.items()) out.push_back(v);
            return out;
        });
    });
    plugins.add("store", "entries", Mode::Sync, [](const Args& a) {
        return read(a, [](Document& d) {
            Json out = Json::array();
            for (const auto& [k, v] : d.values.items()) out.push_back(Json::array({k, v}));
            return out;
        });
    });
    plugins.add("store", "length", Mode::Sync, [](const Args& a) {
        return read(a, [](Document& d) { return Json(d.values.size()); });
    });
    plugins.add_blocking("store", "save", [](const Args& a) -> Answer {
        // Writes whatever auto_save says, which is how a document without auto-save reaches the
        // disk.
        auto done = with_doc(a, [](Document& d) { return write_document(d); });
        if (!done) return std::move(done).take_error();
        return Answer::null();
    });
    plugins.add_blocking("store", "reload", [](const Args& a) -> Answer {
        auto done = with_doc(a, [](Document& d) -> Result<void> {
            auto values = read_document(d.file);
            if (!values) return std::move(values).take_error();
            // Replaced only after a successful read, so a malformed file leaves the values in
            // memory as they were. A vanished file reads as an empty object, and the defaults are
            // not applied again.
            d.values = std::move(*values);
            return {};
        });
        if (!done) return std::move(done).take_error();
        return Answer::null();
    });
}

}  // namespace vek
