// The process-wide ref registry: a key map that hands out numbers, and a ref map of what each
// ref pointed to. Two locks, never held together nor across an accessibility call.
#include "gui/refs.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "app/siphash.h"
#include "core/text.h"
#include "gui/accessibility.h"
#include "gui/ui_text.h"

namespace vek::gui {

namespace {

// Gives elements short refs and later finds the live element behind one. child_keys derives each
// key from the parent's key, register_gui_ref turns pid and key into a ref and records the element
// in the caller's context, and merge_snapshot_refs copies such entries into the shared ref map.
// resolve_gui_ref reads that map, tries path, key and look-alike in turn, and writes a new
// position back. Relocation recomputes keys from kRootParentKey downwards, so registration has to
// use keys built the same way.
constexpr std::size_t kMaxMapEntries = 20000;
// Counts elements whose children are requested, so one search makes at most 20000 such requests.
constexpr std::size_t kSearchBudget = 20000;
constexpr std::size_t kContextTexts = 6;
constexpr std::size_t kContextChars = 200;
constexpr std::size_t kStaleLabelChars = 60;
constexpr auto kOwnerLookupLimit = std::chrono::seconds(3);

// Keys are built from roles, labels and order alone, so two processes with the same interface can
// produce equal keys; the pid keeps them apart.
struct PidKey {
    std::uint32_t pid;
    std::uint64_t key;
    bool operator==(const PidKey&) const = default;
};
struct PidKeyHash {
    std::size_t operator()(const PidKey& k) const { return std::hash<std::uint64_t>{}(k.key ^ (std::uint64_t(k.pid) << 32)); }
};

struct KeyMap {
    std::mutex mu;
    std::optional<std::unordered_map<PidKey, std::string, PidKeyHash>> map;
    // Not reset when the map is cleared, so a number is not handed out twice for different
    // elements.
    std::uint64_t counter = 0;
};
struct RefMap {
    std::mutex mu;
    // Stays unset until the first merge, which is what ref_map_exists reports.
    std::optional<std::map<std::string, GuiRefEntry>> map;
};

KeyMap& key_map() {
    static KeyMap m;
    return m;
}
RefMap& ref_map() {
    static RefMap m;
    return m;
}

void append_u64(std::string& out, std::uint64_t v) {
    // Writes the low byte first whatever the machine's byte order, so the hashed data is the same
    // everywhere.
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Describes the innermost open dialog by its label and the first texts collected since it opened,
// from texts_at on; none outside a dialog.
std::optional<std::string> context_text(const RefRenderContext& c) {
    if (c.dialogs.empty()) return std::nullopt;
    const DialogFrame& d = c.dialogs.back();
    std::vector<std::string> parts;
    if (!d.label.empty()) parts.push_back(d.label);
    // The label does not use up a text slot: up to 7 parts with a label, 6 without.
    for (std::size_t i = d.texts_at; i < c.texts.size() && parts.size() < (d.label.empty() ? 0 : 1) + kContextTexts; ++i) {
        parts.push_back(c.texts[i]);
    }
    if (parts.empty()) return std::nullopt;
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) joined += " \u00B7 ";
        joined += parts[i];
    }
    return sanitize_ui_text(joined, kContextChars);
}

bool same_description(const GuiElement& e, const GuiRefEntry& entry) {
    return role_display_name(e.role) == entry.role && gui_element_label(e) == entry.label;
}

struct Found {
    GuiElement element;
    std::vector<std::size_t> path;
    std::uint64_t key = 0;
};

// An empty path gives the root itself. Children are fetched live at each step, so an index past
// the end means the tree has changed.
std::optional<GuiElement> follow_path(const GuiElement& root, const std::vector<std::size_t>& path) {
    GuiElement current = root;
    for (std::size_t index : path) {
        auto children = element_children(current);
        if (!children || index >= children->size()) return std::nullopt;
        current = (*children)[index];
    }
    return current;
}

// Depth-first search by key, descending only into visible children.
std::optional<Found> relocate_by_key(const GuiElement& root, std::uint64_t wanted) {
    struct Pending {
        GuiElement element;
        std::uint64_t key;
        std::vector<std::size_t> path;
    };
    std::vector<Pending> stack{{root, kRootParentKey, {}}};
    std::size_t budget = kSearchBudget;
    while (!stack.empty() && budget > 0) {
        Pending current = std::move(stack.back());
        stack.pop_back();
        --budget;
        auto children = element_children(current.element);
        if (!children) continue;
        auto keys = child_keys(current.key, *children);
        // All children are compared before going deeper, hidden ones included; visibility only
        // decides where the search descends.
        for (std::size_t i = 0; i < children->size(); ++i) {
            if (keys[i] != wanted) continue;
            auto path = current.path;
            path.push_back(i);
            return Found{(*children)[i], std::move(path), keys[i]};
        }
        // Pushed last to first, so the stack hands out the first child first and the search runs
        // in document order.
        for (std::size_t i = children->size(); i-- > 0;) {
            if (!(*children)[i].visible) continue;
            auto path = current.path;
            path.push_back(i);
            stack.push_back({(*children)[i], keys[i], std::move(path)});
        }
    }
    return std::nullopt;
}

// Visible elements with the entry's role and exact label; stops descending after two.
std::vector<Found> find_lookalikes(const GuiElement& root, const GuiRefEntry& entry) {
    struct Pending {
        GuiElement element;
        std::uint64_t key;
        std::vector<std::size_t> path;
    };
    std::vector<Found> matches;
    Pending start{root, kRootParentKey, {}};
    // Starts at the entry's own top-level element, so look-alikes under other top-level elements
    // are not counted. If that index no longer exists, the search covers everything from the root.
    if (!entry.path.empty()) {
        auto top = element_children(root);
        if (top && entry.path[0] < top->size()) {
            auto keys = child_keys(kRootParentKey, *top);
            start = {(*top)[entry.path[0]], keys[entry.path[0]], {entry.path[0]}};
        }
    }
    std::vector<Pending> stack{start};
    std::size_t budget = kSearchBudget;
    // The limit of two is checked between elements, not between siblings, so a parent with five
    // matching children yields five matches.
    while (!stack.empty() && budget > 0 && matches.size() < 2) {
        Pending current = std::move(stack.back());
        stack.pop_back();
        --budget;
        auto children = element_children(current.element);
        if (!children) continue;
        auto keys = child_keys(current.key, *children);
        std::vector<Pending> next;
        for (std::size_t i = 0; i < children->size(); ++i) {
            const GuiElement& child = (*children)[i];
            if (!child.visible) continue;
            auto path = current.path;
            path.push_back(i);
            if (role_display_name(child.role) == entry.role && gui_element_label(child) == entry.label) {
                matches.push_back(Found{child, path, keys[i]});
            }
            // A match is searched too, since another match may lie inside it.
            next.push_back({child, keys[i], std::move(path)});
        }
        for (auto it = next.rbegin(); it != next.rend(); ++it) stack.push_back(std::move(*it));
    }
    return matches;
}

// The entry may have vanished since the caller copied it, because the lock was free in between;
// then nothing is written. Role and label stay as registered.
void update_entry(const std::string& ref, const Found& found) {
    RefMap& m = ref_map();
    std::lock_guard lock(m.mu);
    if (!m.map) return;
    auto it = m.map->find(ref);
    if (it == m.map->end()) return;
    it->second.path = found.path;
    it->second.key = found.key;
    it->second.bounds = found.element.bounds;
}

std::string stale_message(const std::string& ref, const GuiRefEntry& entry, std::size_t lookalikes) {
    std::string description = to_lower_ascii(entry.role);
    if (entry.label && !entry.label->empty()) {
        std::string label = *entry.label;
        // A no-break space is two bytes in UTF-8, hence the length of 2.
        for (std::size_t pos = 0; (pos = label.find("\u00A0", pos)) != std::string::npos;) label.replace(pos, 2, " ");
        description += " \"" + sanitize_ui_text(label, kStaleLabelChars) + "\"";
    }
    std::string count = lookalikes >= 2 ? " (" + std::to_string(lookalikes) + " elements now look like it)" : "";
    return ref + " is stale: the " + description + " it pointed to is no longer in the UI" + count +
           ". Take a new snapshot before acting.";
}

}  // namespace

// The ordinal counts earlier siblings with the same role and label: two "OK" buttons get 0 and 1.
// Adding a sibling with another role or label therefore leaves their keys alone, while a changed
// label gives that element and everything below it new keys.
std::vector<std::uint64_t> child_keys(std::uint64_t parent_key, const std::vector<GuiElement>& children) {
    std::vector<std::uint64_t> keys;
    keys.reserve(children.size());
    std::map<std::pair<std::string, std::string>, std::uint64_t> seen;
    for (const auto& child : children) {
        std::string role(role_display_name(child.role));
        std::string label = gui_element_label(child).value_or("");
        std::uint64_t ordinal = seen[{role, label}]++;
        std::string data;
        append_u64(data, parent_key);
        data += role;
        // 0xFF does not occur in valid UTF-8, so it marks where role and label end, and "ab" + "c"
        // cannot pass for "a" + "bc".
        data += '\xFF';
        data += label;
        data += '\xFF';
        append_u64(data, ordinal);
        keys.push_back(app::siphash13(0, 0, data));
    }
    return keys;
}

std::string register_gui_ref(RefRenderContext& context, const GuiElement& element, const std::vector<std::size_t>& path,
                             std::uint64_t key, const std::optional<std::string>& name, bool container) {
    std::string ref;
    {
        KeyMap& m = key_map();
        std::lock_guard lock(m.mu);
        if (!m.map) m.map.emplace();
        // Clearing forgets which refs were given, so known elements get new numbers from here on.
        // Refs already in the ref map still resolve.
        if (m.map->size() > kMaxMapEntries) {
            m.map->clear();
        } else if (auto it = m.map->find({context.pid, key}); it != m.map->end()) {
            ref = it->second;
        }
        if (ref.empty()) {
            ref = "e" + std::to_string(++m.counter);
            (*m.map)[{context.pid, key}] = ref;
        }
    }
    GuiRefEntry entry;
    entry.path = path;
    entry.key = key;
    entry.role = std::string(role_display_name(element.role));
    entry.label = gui_element_label(element);
    entry.name = name ? name : entry.label;
    entry.bounds = element.bounds;
    entry.pid = context.pid;
    entry.secure = is_password_field(element);
    entry.in_web = context.web_nesting > 0;
    entry.container = container;
    entry.context = context_text(context);
    // Lives only in the context for now; resolve_gui_ref sees it after merge_snapshot_refs.
    context.refs[ref] = std::move(entry);
    return ref;
}

void merge_snapshot_refs(std::uint32_t pid, const std::map<std::string, GuiRefEntry>& entries) {
    RefMap& m = ref_map();
    std::lock_guard lock(m.mu);
    if (!m.map) m.map.emplace();
    // Over the limit, the old entries of this process are dropped and those of others stay. The
    // new entries are added afterwards, so they survive.
    if (m.map->size() > kMaxMapEntries) {
        std::erase_if(*m.map, [pid](const auto& item) { return item.second.pid == pid; });
    }
    for (const auto& [ref, entry] : entries) (*m.map)[ref] = entry;
}

// " ##e5 " becomes "e5"; a ref of nothing but "#" becomes empty.
std::string normalize_ref(std::string_view ref) {
    std::string trimmed = trim_unicode(ref);
    std::size_t start = trimmed.find_first_not_of('#');
    return start == std::string::npos ? std::string() : trimmed.substr(start);
}

std::optional<GuiRefEntry> find_ref_entry(const std::string& normalized_ref) {
    RefMap& m = ref_map();
    std::lock_guard lock(m.mu);
    if (!m.map) return std::nullopt;
    auto it = m.map->find(normalized_ref);
    if (it == m.map->end()) return std::nullopt;
    // Returned as a copy, so the caller can go on to slow accessibility calls without the lock.
    return it->second;
}

bool ref_map_exists() {
    RefMap& m = ref_map();
    std::lock_guard lock(m.mu);
    return m.map.has_value();
}

// fn must not call other functions that take this lock: std::mutex is not recursive.
void for_each_ref_entry(const std::function<void(const std::string&, const GuiRefEntry&)>& fn) {
    RefMap& m = ref_map();
    std::lock_guard lock(m.mu);
    if (!m.map) return;
    for (const auto& [ref, entry] : *m.map) fn(ref, entry);
}

Result<GuiElement> resolve_gui_ref(const std::string& raw_ref) {
    std::string ref = normalize_ref(raw_ref);
    auto entry = find_ref_entry(ref);
    if (!entry) {
        return not_found(ref +
                         " not found: no snapshot has been taken, or the last snapshot was replaced by a newer one. "
                         "Call snapshot first.");
    }
    auto app = application_by_pid(entry->pid, kOwnerLookupLimit);
    if (!app) {
        return bare_error("the application owning " + ref + " (pid " + std::to_string(entry->pid) + ") is gone: " + app.error());
    }
    // The cheapest try comes first. Role and label are compared because the same indexes may by
    // now lead to a different element.
    if (auto fast = follow_path(app->root, entry->path); fast && same_description(*fast, *entry)) return std::move(*fast);
    // A key covers the roles and labels of all ancestors, so this finds an element whose position
    // shifted but whose chain of parents reads the same.
    if (auto moved = relocate_by_key(app->root, entry->key)) {
        update_entry(ref, *moved);
        return std::move(moved->element);
    }
    std::vector<Found> lookalikes;
    // Without a label only the role would be left to compare, which is too weak to identify an
    // element.
    if (entry->label && !entry->label->empty()) lookalikes = find_lookalikes(app->root, *entry);
    // Only a single match is accepted; with two or more the ref is reported stale rather than
    // guessing.
    if (lookalikes.size() == 1) {
        update_entry(ref, lookalikes.front());
        return std::move(lookalikes.front().element);
    }
    return bare_error(stale_message(ref, *entry, lookalikes.size()));
}

std::size_t key_map_size_for_tests() {
    KeyMap& m = key_map();
    std::lock_guard lock(m.mu);
    return m.map ? m.map->size() : 0;
}

}  // namespace vek::gui
