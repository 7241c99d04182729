// The snapshot walk: decides which elements become lines, which fold into their parent's text
// and which are left out, then fits the text to its budget and hands the refs to the store.
#include "gui/snapshot.h"

#include <chrono>

#include "core/text.h"
#include "gui/accessibility.h"
#include "gui/app_lookup.h"
#include "gui/refs.h"
#include "gui/screen.h"
#include "gui/ui_text.h"

namespace vek::gui {

namespace {

using Clock = std::chrono::steady_clock;

// Turns an application's accessibility tree into indented text with refs that later calls can use.
// render_accessibility_snapshot finds the target, walks it into SnapshotNode trees, writes them
// out, folds or cuts the text and merges the refs. walk_gui_tree and walk_children call each other
// and share one SnapshotWalk, which carries the deadline, counters, clip, web nesting and
// collected texts. Children are walked before their parent's line is built, because the parent
// needs their nodes and texts. The deadline has to be set before the walk starts.
constexpr auto kWalkBudget = std::chrono::milliseconds(2500);
// Printed in the note about running out of time; must be kept equal to kWalkBudget.
constexpr std::uint64_t kWalkBudgetMs = 2500;
constexpr std::uint64_t kElementCap = 500;
constexpr std::size_t kMaxTexts = 20000;
constexpr std::uint64_t kDefaultDepth = 24;
constexpr std::uint64_t kDefaultMaxChars = 40000;
constexpr std::size_t kMaxIndentLevels = 12;
constexpr std::size_t kWindowTitleChars = 40;
constexpr std::size_t kReadoutChars = 80;
constexpr std::size_t kMaxReadouts = 40;
constexpr auto kRefAppLimit = std::chrono::seconds(3);

// State of one snapshot, passed by reference through the recursion. The counters only grow, and
// element_cap, modal and time_out are only ever turned on. clip and ctx.web_nesting belong to the
// current branch and are put back when an element is left. query is expected trimmed and
// lower-cased.
struct SnapshotWalk {
    Clock::time_point deadline;
    std::uint64_t max_depth = kDefaultDepth;
    std::optional<std::string> query;
    bool interactive_only = true;
    RefRenderContext ctx;
    std::uint64_t refs_counted = 0;
    std::uint64_t editable = 0;
    std::uint64_t windows_counted = 0;
    std::optional<Rect> clip;
    std::uint32_t app_pid = 0;
    bool element_cap = false;
    bool modal = false;
    bool time_out = false;

    GuiLineContext line_context() const { return GuiLineContext{clip, ctx.web_nesting > 0}; }
};

// A non-interactive element with one of these roles gets a line of its own if it has a label and
// at least one surviving child.
bool is_container_role(GuiRole r) {
    using enum GuiRole;
    switch (r) {
        case List: case Menu: case MenuBar: case TabGroup: case Table: case Toolbar: case Group: case Dialog:
        case Alert: case WebArea: case SplitGroup: case Navigation:
            return true;
        default:
            return false;
    }
}

// The walk does not ask elements with these roles for children, so what lies beneath them is left
// out.
bool is_leaf_role(GuiRole r) {
    using enum GuiRole;
    return r == TextField || r == TextArea || r == ScrollBar || r == Slider || r == Image || r == ProgressBar ||
           r == Separator;
}

// Registers a ref and counts it toward kElementCap and the output totals. Structural containers
// call register_gui_ref directly and so use up none of the cap.
std::string count_and_register_ref(SnapshotWalk& w, const GuiElement& e, const std::vector<std::size_t>& path,
                                   std::uint64_t key, const std::optional<std::string>& label) {
    ++w.refs_counted;
    if (e.editable) ++w.editable;
    if (e.role == GuiRole::Window) ++w.windows_counted;
    return register_gui_ref(w.ctx, e, path, key, label, false);
}

// Edges are summed in 64 bits so x + width cannot overflow. Rectangles that only touch do not
// overlap: spans 0..100 and 100..150 give left = right = 100 and so nullopt.
std::optional<Rect> intersect(const Rect& a, const Rect& b) {
    std::int64_t left = std::max<std::int64_t>(a.x, b.x);
    std::int64_t top = std::max<std::int64_t>(a.y, b.y);
    std::int64_t right = std::min<std::int64_t>(std::int64_t(a.x) + a.width, std::int64_t(b.x) + b.width);
    std::int64_t bottom = std::min<std::int64_t>(std::int64_t(a.y) + a.height, std::int64_t(b.y) + b.height);
    if (right <= left || bottom <= top) return std::nullopt;
    return Rect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right - left),
                static_cast<std::int32_t>(bottom - top)};
}

// Looks for the query as a substring of the element's name, value or description; the query must
// already be lower-cased. A password field's value is skipped, so a match cannot give away its
// content. Without a query the answer is true.
bool own_match(const SnapshotWalk& w, const GuiElement& e) {
    if (!w.query) return true;
    for (const auto* text : {&e.name, &e.value, &e.description}) {
        if (*text && !(e.password && text == &e.value) && unicode_lower(**text).find(*w.query) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<SnapshotNode> walk_gui_tree(SnapshotWalk& w, const GuiElement& e, const std::vector<std::size_t>& path,
                                        std::uint64_t key, std::uint64_t depth);

// indices are positions in the full children list, so a child's path and key stay right when modal
// filtering or an offset leaves siblings out. A child may yield no node, one or several; they are
// joined in order.
std::vector<SnapshotNode> walk_children(SnapshotWalk& w, const std::vector<GuiElement>& children,
                                        const std::vector<std::uint64_t>& keys, const std::vector<std::size_t>& indices,
                                        const std::vector<std::size_t>& path, std::uint64_t depth) {
    std::vector<SnapshotNode> nodes;
    for (std::size_t i : indices) {
        auto child_path = path;
        child_path.push_back(i);
        auto walked = walk_gui_tree(w, children[i], child_path, keys[i], depth);
        for (auto& n : walked) nodes.push_back(std::move(n));
    }
    return nodes;
}

// Returns what stands for this element in its parent's list: nothing if it is dropped, one node
// with the children nested in it, or the children's nodes alone when the element gets no line and
// they move up a level.
std::vector<SnapshotNode> walk_gui_tree(SnapshotWalk& w, const GuiElement& e, const std::vector<std::size_t>& path,
                                        std::uint64_t key, std::uint64_t depth) {
    // The limit is inclusive: with max_depth 2, depths 0, 1 and 2 are visited.
    if (depth > w.max_depth) return {};
    // Reaching the cap or the deadline only stops further descent. Nodes already built are kept,
    // and the flag makes append_notes report the stop.
    if (w.refs_counted >= kElementCap) {
        w.element_cap = true;
        return {};
    }
    if (Clock::now() >= w.deadline) {
        w.time_out = true;
        return {};
    }
    if (!e.visible) return {};
    auto saved_clip = w.clip;
    int saved_web = w.ctx.web_nesting;
    // The destructor puts clip and web nesting back on each return below, so siblings do not
    // inherit this branch's values. Lines are formatted before it runs and therefore see the clip
    // this element has set.
    struct Restore {
        SnapshotWalk& w;
        std::optional<Rect> clip;
        int web;
        ~Restore() {
            w.clip = clip;
            w.ctx.web_nesting = web;
        }
    } restore{w, saved_clip, saved_web};
    if (e.role == GuiRole::WebArea) ++w.ctx.web_nesting;
    if (e.bounds) {
        // A window or dialog starts a fresh clip, while a scroll area narrows the current one. If
        // the two do not overlap the earlier clip stays, since an empty optional would mean no
        // clip at all.
        if (is_window_or_dialog(e)) {
            w.clip = e.bounds;
        } else if (is_scroll_area(e)) {
            if (!w.clip) {
                w.clip = e.bounds;
            } else if (auto both = intersect(*w.clip, *e.bounds)) {
                w.clip = both;
            }
        }
    }
    // Texts are only appended, so once the children are walked, those found inside this element
    // are the range from texts_at to the end.
    std::size_t texts_at = w.ctx.texts.size();
    std::vector<GuiElement> children;
    if (e.role == GuiRole::StaticText) {
        const auto& source = e.value ? e.value : e.name;
        // A value is preferred to a name. texts and used run in parallel, so a push to one needs a
        // push to the other; the summary and collect_readouts index both.
        if (w.ctx.texts.size() < kMaxTexts && source) {
            std::string text = trim_unicode(*source);
            if (!text.empty()) {
                w.ctx.texts.push_back(std::move(text));
                w.ctx.used.push_back(false);
            }
        }
    } else if (!is_leaf_role(e.role)) {
        // A failed read leaves the list empty: the element is treated as having no children and
        // the walk goes on.
        auto read = element_children(e);
        if (read) children = std::move(*read);
    }
    auto keys = child_keys(key, children);
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < children.size(); ++i) kept.push_back(i);
    // If a window or application has modal children, only those are walked and the rest of its
    // content is left out; w.modal reports this. The original positions are kept, so keys[i] still
    // belongs to children[i].
    if (e.role == GuiRole::Window || e.role == GuiRole::Application) {
        std::vector<std::size_t> modal;
        for (std::size_t i : kept) {
            if (is_modal_child(children[i])) modal.push_back(i);
        }
        if (!modal.empty()) {
            kept = std::move(modal);
            w.modal = true;
        }
    }
    bool dialog = e.role == GuiRole::Dialog || (e.modal && e.role != GuiRole::Window);
    // While the children are walked, the context names this dialog and the text position where it
    // begins. It is popped before the dialog itself is registered, so a dialog is not listed as
    // enclosing itself.
    if (dialog) w.ctx.dialogs.push_back({gui_element_label(e).value_or(""), w.ctx.texts.size()});
    std::vector<SnapshotNode> child_nodes = walk_children(w, children, keys, kept, path, depth + 1);
    if (dialog) w.ctx.dialogs.pop_back();
    bool matches = own_match(w, e);

    if (is_interactive_element(e)) {
        auto label = gui_element_label(e);
        // An unlabelled control borrows a text from its children, as with a button whose caption
        // is a separate element.
        if (!label) label = first_text_inside(children, 0);
        std::optional<std::string> extra;
        if (is_window_or_dialog(e)) extra = pid_note(e.pid.value_or(w.app_pid));
        std::optional<std::string> summary;
        using enum GuiRole;
        // Windows, dialogs, applications and text fields get no summary. They claim no texts,
        // which can then still turn up as readouts.
        if (e.role != Window && e.role != Dialog && e.role != Application && e.role != TextField && e.role != TextArea) {
            std::span<const std::string> texts(w.ctx.texts.data() + texts_at, w.ctx.texts.size() - texts_at);
            std::vector<bool> used_copy(w.ctx.used.begin() + static_cast<std::ptrdiff_t>(texts_at), w.ctx.used.end());
            // std::vector<bool> packs its elements into bits and cannot back a span of bool, so
            // the flags are copied into a plain array. They tell which texts a nested control has
            // already claimed.
            std::unique_ptr<bool[]> used(new bool[used_copy.size() + 1]);
            for (std::size_t i = 0; i < used_copy.size(); ++i) used[i] = used_copy[i];
            summary = subtree_text_summary(texts, std::span<const bool>(used.get(), used_copy.size()), label);
        }
        // An element that misses the query is dropped only if nothing beneath it survived.
        // Otherwise it stays, so a match keeps the controls around it as context.
        if (w.query && !matches && !label_or_summary_matches(label, summary.value_or(""), *w.query)) {
            if (child_nodes.empty()) return {};
        }
        // Tested again because the children may have used up the cap since the check at the top.
        // If a child took the 500th ref, this element is skipped and its children's nodes move up
        // to the parent.
        if (w.refs_counted >= kElementCap) {
            w.element_cap = true;
            return child_nodes;
        }
        std::string ref = count_and_register_ref(w, e, path, key, label);
        std::string line = format_gui_element_line(e, label, ref, extra, w.line_context());
        if (summary && !summary->empty()) line += " \u2014 " + quote_ui_text(*summary);
        // Claims the texts of the whole subtree, so collect_readouts does not repeat them. An
        // empty summary claims them too; only an absent one does not.
        if (summary) {
            for (std::size_t i = texts_at; i < w.ctx.used.size(); ++i) w.ctx.used[i] = true;
        }
        std::vector<SnapshotNode> one;
        one.push_back(SnapshotNode{std::move(line), std::move(child_nodes), ref});
        return one;
    }
    auto label = gui_element_label(e);
    // A scroll area gets a line even without a label, the other containers only with one. An
    // unlabelled container falls through, and its children's nodes move up in its place.
    if (is_scroll_area(e) || (label && is_container_role(e.role))) {
        if (child_nodes.empty()) return {};
        std::string ref = register_gui_ref(w.ctx, e, path, key, std::nullopt, true);
        std::optional<std::string> extra;
        if (is_scroll_area(e)) extra = scroll_position_note(children);
        std::string line = format_gui_element_line(e, label, ref, extra, w.line_context());
        std::vector<SnapshotNode> one;
        one.push_back(SnapshotNode{std::move(line), std::move(child_nodes), ref});
        return one;
    }
    // A password value does not count as text. What reaches this point gets a line, without a ref,
    // only when interactive_only is off, it matches the query and none of its children survived.
    bool has_text = e.name.has_value() || (e.value.has_value() && !e.password);
    if (w.interactive_only || !has_text || !matches || !child_nodes.empty()) return child_nodes;
    std::vector<SnapshotNode> one;
    one.push_back(SnapshotNode{format_gui_element_line(e, label, std::nullopt, std::nullopt, w.line_context()), {}, std::nullopt});
    return one;
}

std::string quoted_title(const GuiElement& window) {
    return quote_ui_text(sanitize_ui_text(window.name.value_or(""), kWindowTitleChars));
}

// Lists the texts no control has claimed, in walk order, skipping those without a letter or digit.
// Duplicates are looked for after shortening, so two long texts that come out the same are listed
// once.
std::vector<std::string> collect_readouts(const RefRenderContext& ctx) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ctx.texts.size() && i < ctx.used.size() && out.size() < kMaxReadouts; ++i) {
        if (ctx.used[i]) continue;
        const std::string& t = ctx.texts[i];
        if (t.empty() || !has_alphanumeric(t)) continue;
        std::string cut = sanitize_ui_text(t, kReadoutChars);
        if (std::find(out.begin(), out.end(), cut) != out.end()) continue;
        out.push_back(std::move(cut));
    }
    return out;
}

// Cuts before the last whole line that fits and names how to go on.
std::string cut_text(const std::string& text, std::size_t max_chars) {
    std::size_t boundary = utf8_floor_boundary(text, max_chars);
    // With "abc\ndef" and a limit of 6, the line feed is found at 3 and "abc" is kept. With no
    // line feed in reach, the line itself is cut at the boundary. The test for 0 keeps boundary -
    // 1 from wrapping around.
    std::size_t last_feed = text.rfind('\n', boundary == 0 ? 0 : boundary - 1);
    if (last_feed != std::string::npos && last_feed < boundary) return text.substr(0, last_feed);
    return text.substr(0, boundary);
}

// Counts lines indented by exactly two spaces, which is what write_snapshot_lines gives to nodes
// at depth 1. A last line without a line feed counts too.
std::size_t lines_at_first_level(const std::string& text) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
        if (line.starts_with("  ") && !line.starts_with("   ")) ++count;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return count;
}

struct Fitted {
    std::string text;
    bool truncated = false;
};

// Text that fits is returned as it is. Otherwise branches are folded first, and only if the most
// folded form is still too long is it cut. Sizes are compared in bytes, and the closing note comes
// on top of max_chars.
Fitted fit_budget(const std::vector<SnapshotNode>& nodes, std::size_t max_chars, std::uint64_t total_chars,
                  const std::string& full, const std::optional<std::string>& ref, std::uint64_t offset) {
    if (full.size() <= max_chars) return {full, false};
    std::size_t h = snapshot_tree_height(nodes);
    std::string text;
    bool folded = false;
    bool found = false;
    if (h >= 2) {
        // Goes from the least folding to the most and takes the first result that fits: with
        // height 4 it tries fold depths 3, 2 and 1. The test h >= 2 makes the start at least 1,
        // and the loop ends at 0 before the unsigned counter could wrap.
        for (std::size_t fd = h - 1; fd >= 1; --fd) {
            std::string attempt;
            write_snapshot_lines(nodes, 0, fd, attempt);
            if (attempt.size() <= max_chars) {
                text = std::move(attempt);
                folded = true;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        // Nothing fitted, so the text folded at depth 1 becomes the basis for cutting. At height 0
        // or 1 there is no branch to fold, and this is the full text again.
        text.clear();
        write_snapshot_lines(nodes, 0, h == 0 ? 0 : 1, text);
        folded = h >= 2;
    }
    bool cut = false;
    if (text.size() > max_chars) {
        std::string kept = cut_text(text, max_chars);
        std::string hint;
        if (ref) {
            hint = "Continue with ref=" + *ref + " offset=" + std::to_string(offset + lines_at_first_level(kept)) +
                   ", or use query to keep only matching elements.";
        } else {
            hint = "Use query to keep only matching elements, expand one branch with ref=\u2026, or raise max_chars.";
        }
        text = kept + "\n\u2026 truncated (full size " + std::to_string(total_chars) + " characters). " + hint;
        cut = true;
    }
    // A cut text already carries its own note, so the one about folding is added only when folding
    // was enough.
    if (folded && !cut) {
        text += "\n\u2026 deeper branches are folded to fit (full size " + std::to_string(total_chars) +
                " characters): each folded line names the ref that expands it. Use query to jump straight to a control "
                "by its text.";
    }
    return {std::move(text), folded || cut};
}

// Called after fit_budget, so these notes are not cut away. Both can appear in one snapshot.
void append_notes(std::string& text, const SnapshotWalk& w) {
    if (w.element_cap) {
        text += "\n\u2026 stopped at " + std::to_string(kElementCap) +
                " elements. Narrow it down: query=\"text on the control\", or snapshot a single window.";
    }
    if (w.time_out) {
        text += "\n\u2026 stopped after " + std::to_string(kWalkBudgetMs) +
                " ms reading this app's tree (some parts are missing). Narrow it down with query=\"text on the control\".";
    }
}

// For a ref target, ref, entry and ref_element are filled together; for an application target only
// app is. The renderer relies on this when it tests ref and then dereferences entry.
struct Target {
    GuiApplication app;
    std::optional<std::string> ref;
    std::optional<GuiRefEntry> entry;
    GuiElement ref_element;
};

// A ref takes precedence over app and pid; one that normalises to an empty string counts as not
// given. The element is resolved first, then its stored entry supplies the pid by which the owning
// application is found.
Result<Target> find_target(const GuiSnapshotArgs& args) {
    Target t;
    std::string ref = args.ref ? normalize_ref(*args.ref) : std::string();
    if (!ref.empty()) {
        auto element = resolve_gui_ref(*args.ref);
        if (!element) return std::move(element).take_error();
        auto entry = find_ref_entry(ref);
        if (!entry) return not_found(ref + " not found: take a snapshot first.");
        auto app = application_by_pid(entry->pid, kRefAppLimit);
        if (!app) {
            return bare_error("the application owning " + ref + " (pid " + std::to_string(entry->pid) + ") is gone: " + app.error());
        }
        t.app = std::move(*app);
        t.ref = ref;
        t.entry = std::move(entry);
        t.ref_element = std::move(*element);
        return t;
    }
    auto app = find_application(args.app, args.pid);
    if (!app) return std::move(app).take_error();
    t.app = std::move(*app);
    return t;
}

}  // namespace

// Writes the nodes depth first. From fold_depth on, a node with three or more descendants becomes
// one line stating their number, while one or two are still written out. Nullopt folds nothing.
// Indentation stops growing at 12 levels, or 24 spaces, but depth goes on counting for the fold
// test.
void write_snapshot_lines(const std::vector<SnapshotNode>& nodes, std::size_t depth, std::optional<std::size_t> fold_depth,
                          std::string& out) {
    for (const auto& node : nodes) {
        out.append(std::min(depth, kMaxIndentLevels) * 2, ' ');
        out += node.line;
        if (fold_depth && depth >= *fold_depth) {
            std::size_t inside = count_snapshot_nodes(node.children);
            if (inside >= 3) {
                if (node.ref) {
                    out += " (+" + std::to_string(inside) + " inside; snapshot with ref=" + *node.ref + " to expand)";
                } else {
                    out += " (+" + std::to_string(inside) + " inside)";
                }
                out += '\n';
                continue;
            }
        }
        out += '\n';
        write_snapshot_lines(node.children, depth + 1, fold_depth, out);
    }
}

// Gives 0 when no node has children. A window holding a group that holds a button gives 2: the
// button's list is 0, the group's 1, the window's 2.
std::size_t snapshot_tree_height(const std::vector<SnapshotNode>& nodes) {
    std::size_t best = 0;
    bool any = false;
    for (const auto& n : nodes) {
        if (n.children.empty()) continue;
        any = true;
        best = std::max(best, snapshot_tree_height(n.children));
    }
    return any ? best + 1 : 0;
}

// Counts the given nodes and their descendants. For a node with two children, one of which has a
// child of its own, the result is 3, just enough for folding.
std::size_t count_snapshot_nodes(const std::vector<SnapshotNode>& nodes) {
    std::size_t n = nodes.size();
    for (const auto& node : nodes) n += count_snapshot_nodes(node.children);
    return n;
}

Result<GuiSnapshotOutput> render_accessibility_snapshot(const GuiSnapshotArgs& args) {
    auto target = find_target(args);
    if (!target) return std::move(target).take_error();
    GuiApplication& app = target->app;
    GuiSnapshotOutput out;
    out.app = app.name;
    out.pid = app.pid;

    SnapshotWalk w;
    w.max_depth = args.max_depth.value_or(kDefaultDepth);
    w.interactive_only = args.interactive_only.value_or(true);
    if (args.query) {
        // A blank query counts as none. own_match relies on the lower-casing done here.
        std::string q = trim_unicode(*args.query);
        if (!q.empty()) w.query = unicode_lower(q);
    }
    w.app_pid = app.pid.value_or(0);
    w.ctx.pid = w.app_pid;
    std::vector<SnapshotNode> nodes;
    std::size_t offset = 0;

    if (target->ref) {
        const GuiRefEntry& entry = *target->entry;
        w.deadline = Clock::now() + kWalkBudget;
        // The walk begins below the ref and does not pass its ancestors, so web nesting is taken
        // from the stored entry and the clip from the application's main window.
        w.ctx.web_nesting = entry.in_web ? 1 : 0;
        w.clip = window_frame_of_pid(w.app_pid);
        auto children = element_children(target->ref_element);
        std::vector<GuiElement> kids = children ? std::move(*children) : std::vector<GuiElement>{};
        auto keys = child_keys(entry.key, kids);
        // Clamped to the number of children: offset 50 on 20 children leaves no indices, and only
        // the element's own line is written.
        offset = static_cast<std::size_t>(std::min<std::uint64_t>(args.offset.value_or(0), kids.size()));
        std::vector<std::size_t> indices;
        for (std::size_t i = offset; i < kids.size(); ++i) indices.push_back(i);
        // Children start at depth 1 because the element's own line is depth 0, so max_depth counts
        // from the ref and not from the window.
        auto child_nodes = walk_children(w, kids, keys, indices, entry.path, 1);
        auto label = entry.name ? entry.name : gui_element_label(target->ref_element);
        // The line repeats the ref the caller gave; the element is not registered or counted
        // again.
        std::string line = format_gui_element_line(target->ref_element, label, target->ref, std::nullopt, w.line_context());
        nodes.push_back(SnapshotNode{std::move(line), std::move(child_nodes), target->ref});
    } else {
        auto top = element_children(app.root);
        if (!top) return std::move(top).take_error();
        std::vector<std::size_t> window_list;
        for (std::size_t i = 0; i < top->size(); ++i) {
            if (is_window_or_dialog((*top)[i])) window_list.push_back(i);
        }
        out.windows = window_list.size();
        auto keys = child_keys(kRootParentKey, *top);
        std::optional<std::size_t> chosen;
        // The filter ignores case and takes the first window whose title contains it. If none
        // does, the call fails with the list of titles and does not fall back on another window.
        if (args.window && !trim_unicode(*args.window).empty()) {
            std::string filter = unicode_lower(*args.window);
            for (std::size_t i : window_list) {
                if (unicode_lower((*top)[i].name.value_or("")).find(filter) != std::string::npos) {
                    chosen = i;
                    break;
                }
            }
            if (!chosen) {
                std::string titles;
                for (std::size_t i : window_list) {
                    if (!titles.empty()) titles += ", ";
                    titles += quoted_title((*top)[i]);
                }
                return not_found("no window of " + app.name + " has " + quote_ui_text(filter) + " in its title. Windows: " + titles);
            }
        } else if (!w.query && window_list.size() >= 2) {
            // With several windows and neither filter nor query, the first active one is expanded,
            // or the first in the list if none is active. With a query alone, chosen stays empty
            // and the walk goes into each window.
            chosen = window_list.front();
            for (std::size_t i : window_list) {
                if ((*top)[i].active) {
                    chosen = i;
                    break;
                }
            }
        }
        // Started only after the windows have been read and chosen, so that work does not use up
        // the walk's time.
        w.deadline = Clock::now() + kWalkBudget;
        for (std::size_t i = 0; i < top->size(); ++i) {
            const GuiElement& child = (*top)[i];
            // A window that was not chosen gets a ref and one line but is not walked. Top-level
            // children that are neither window nor dialog are walked whatever was chosen.
            if (chosen && i != *chosen && is_window_or_dialog(child)) {
                // A hidden window gets no line and is not counted in other_windows, although
                // out.windows includes it.
                if (!child.visible) continue;
                auto label = gui_element_label(child);
                std::string ref = count_and_register_ref(w, child, {i}, keys[i], std::nullopt);
                std::string line = format_gui_element_line(child, label, ref, pid_note(child.pid.value_or(w.app_pid)),
                                                           GuiLineContext{});
                std::string name = trim_unicode(child.name.value_or(""));
                // An untitled window cannot be picked by title, so its hint names the ref instead.
                std::string hint = name.empty()
                                       ? "untitled \u2014 snapshot with ref=" + ref + " to read it; a screenshot of the app includes it"
                                       : "snapshot with window=" + quoted_title(child) + " to read it";
                line += " (not expanded; " + hint + ")";
                nodes.push_back(SnapshotNode{std::move(line), {}, std::nullopt});
                ++out.other_windows;
                continue;
            }
            auto walked = walk_gui_tree(w, child, {i}, keys[i], 0);
            for (auto& n : walked) nodes.push_back(std::move(n));
        }
    }

    std::string full;
    write_snapshot_lines(nodes, 0, std::nullopt, full);
    // Measured before folding and cutting, so the notes can state the full size.
    out.total_chars = full.size();
    std::size_t max_chars = static_cast<std::size_t>(std::min<std::uint64_t>(args.max_chars.value_or(kDefaultMaxChars), SIZE_MAX));
    auto fitted = fit_budget(nodes, max_chars, out.total_chars, full, target->ref, offset);
    out.text = std::move(fitted.text);
    append_notes(out.text, w);
    out.readouts = collect_readouts(w.ctx);
    // Merges the refs of the whole walk, including those on lines that folding or cutting took out
    // of the text.
    merge_snapshot_refs(w.app_pid, w.ctx.refs);
    out.truncated = fitted.truncated;
    // Running out of time is reported through the same flag as the element cap. truncated speaks
    // only of folded or cut text, so a walk that stopped early can still have it false.
    out.element_cap = w.element_cap || w.time_out;
    out.modal = w.modal;
    out.refs = w.refs_counted;
    out.editable = w.editable;
    out.window_refs = w.windows_counted;
    return out;
}

}  // namespace vek::gui
