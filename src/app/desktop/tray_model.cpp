/*
 * Turns the JSON records for the tray menu and its labels into structs, and reduces the boards
 * list to one comparable string. Each decoder returns an error text, or nothing on success, and
 * stops at the first field that fails. The menu model's decoder walks its keys in a fixed order
 * and hands nested records to the per-record decoders, which read single values through
 * ArgDecoder. A failed decode can leave the output partly filled, so it is meaningful only on
 * success.
 */
#include "app/desktop/tray_model.h"

namespace vek::app {

// Entries are joined in list order, so a reorder, a new text or a flipped enabled flag gives a
// different string; the submenu's own text is not part of it. One enabled entry with id "a" and
// text "B" gives U+001F, a, U+001E, B, 1.
std::optional<std::string> board_fingerprint(const std::optional<TrayBoards>& boards) {
    if (!boards || boards->items.empty()) return std::nullopt;
    std::string print;
    for (const auto& item : boards->items) {
        print += '\x1f';
        print += item.id;
        print += '\x1e';
        print += item.text;
        print += item.enabled ? '1' : '0';
    }
    return print;
}

}  // namespace vek::app

namespace vek::ipc {
namespace {

using Error = std::optional<std::string>;

std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// A required field of a record: absent is "missing field `<key>`", a wrong type the decoder's text.
template <class T>
Error field(const Json& obj, std::string_view key, T& out) {
    auto it = obj.find(std::string(key));
    if (it == obj.end()) return missing(key);
    return ArgDecoder<T>::decode(*it, out);
}

// An optional field: absent or null keeps the default.
template <class T>
Error optional_field(const Json& obj, std::string_view key, std::optional<T>& out) {
    auto it = obj.find(std::string(key));
    if (it == obj.end() || it->is_null()) return std::nullopt;
    // Decoded into a local first, so a wrong type leaves the caller's default untouched.
    T value{};
    if (auto e = ArgDecoder<T>::decode(*it, value)) return e;
    out = std::move(value);
    return std::nullopt;
}

Error decode_item(const Json& v, app::ItemState& out) {
    if (!v.is_object()) return invalid_type(v, "struct ItemState");
    if (auto e = field(v, "text", out.text)) return e;
    return field(v, "enabled", out.enabled);
}

Error decode_check(const Json& v, app::CheckState& out) {
    if (!v.is_object()) return invalid_type(v, "struct CheckState");
    if (auto e = field(v, "text", out.text)) return e;
    if (auto e = field(v, "enabled", out.enabled)) return e;
    return field(v, "checked", out.checked);
}

Error decode_boards(const Json& v, app::TrayBoards& out) {
    if (!v.is_object()) return invalid_type(v, "struct TrayBoards");
    if (auto e = field(v, "text", out.text)) return e;
    auto items = v.find("items");
    if (items == v.end()) return missing("items");
    if (!items->is_array()) return invalid_type(*items, "a sequence");
    for (const auto& entry : *items) {
        if (!entry.is_object()) return invalid_type(entry, "struct TrayBoardItem");
        app::TrayBoardItem item;
        if (auto e = field(entry, "id", item.id)) return e;
        if (auto e = field(entry, "text", item.text)) return e;
        if (auto e = field(entry, "enabled", item.enabled)) return e;
        out.items.push_back(std::move(item));
    }
    return std::nullopt;
}

template <class T>
Error record(const Json& obj, std::string_view key, T& out, Error (*decode)(const Json&, T&)) {
    auto it = obj.find(std::string(key));
    if (it == obj.end()) return missing(key);
    return decode(*it, out);
}

}  // namespace

Error ArgDecoder<app::TrayMenuModel>::decode(const Json& v, app::TrayMenuModel& out) {
    if (!v.is_object()) return invalid_type(v, "struct TrayMenuModel");
    // Starting from a fresh model matters because absent optional keys write nothing: a reused
    // output would otherwise keep its old notices or boards.
    out = app::TrayMenuModel{};
    if (auto e = field(v, "tooltip", out.tooltip)) return e;
    if (auto e = record(v, "runs", out.runs, decode_item)) return e;
    if (auto e = record(v, "tasks", out.tasks, decode_item)) return e;
    if (auto e = record(v, "remote", out.remote, decode_check)) return e;
    // When the record is absent or null, the disabled kNoNoticesText entry from the struct's
    // default stays.
    if (auto it = v.find("notices"); it != v.end() && !it->is_null()) {
        if (auto e = decode_item(*it, out.notices)) return e;
    }
    if (auto e = record(v, "update", out.update, decode_item)) return e;
    std::optional<bool> attention;
    if (auto e = optional_field(v, "attention", attention)) return e;
    out.attention = attention.value_or(false);
    if (auto it = v.find("boards"); it != v.end() && !it->is_null()) {
        // Built aside and moved in when complete, so a bad entry never leaves a half-filled list
        // in the model.
        app::TrayBoards boards;
        if (auto e = decode_boards(*it, boards)) return e;
        out.boards = std::move(boards);
    }
    return std::nullopt;
}

Error ArgDecoder<app::TrayLabels>::decode(const Json& v, app::TrayLabels& out) {
    if (!v.is_object()) return invalid_type(v, "struct TrayLabels");
    // Pairs each JSON key with the member it fills. The pointers refer into the output, and the
    // array order decides which missing label is reported first.
    const std::pair<std::string_view, std::string*> fields[] = {
        {"show", &out.show},         {"newChat", &out.new_chat},   {"runsIdle", &out.runs_idle},
        {"tasks", &out.tasks},       {"remote", &out.remote},      {"autostart", &out.autostart},
        {"update", &out.update},     {"settings", &out.settings},  {"quit", &out.quit},
        {"noticesPlaceholder", &out.notices_placeholder},
    };
    for (const auto& [key, target] : fields) {
        if (auto e = field(v, key, *target)) return e;
    }
    return std::nullopt;
}

}  // namespace vek::ipc
