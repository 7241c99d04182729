/*
 * Carries out the baseline commands on top of the store: capture copies a file in, restore copies
 * it out, and the others read, delete or measure. Capture hands back a key relative to the store's
 * root, and restore and read turn that key into a path again through the same check. Capture is
 * also where the budget is applied: it touches the conversation, adds the copy to the known usage,
 * prunes if needed and then records the usage for the next call.
 */
#include "workspace/baselines.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "workspace/baseline_store.h"
#include "workspace/file_io.h"

namespace vek::workspace {

namespace {

// Gives "c1/turns/m2/" plus the hash for a message and "c1/session/" plus the hash without one.
// The fixed middle folder keeps the two kinds apart whatever the message id is.
std::string snapshot_key(const std::string& conversation_id, const std::optional<std::string>& message_id,
                         const std::string& hash) {
    if (message_id) return conversation_id + "/turns/" + *message_id + "/" + hash;
    return conversation_id + "/session/" + hash;
}

std::string_view snapshot_status_name(SnapshotTextStatus s) {
    switch (s) {
        case SnapshotTextStatus::Ok: return "ok";
        case SnapshotTextStatus::Missing: return "missing";
        case SnapshotTextStatus::TooLarge: return "too_large";
        case SnapshotTextStatus::Binary: return "binary";
    }
    return "missing";
}

// The snapshot's path in the store, or the refusal of its key.
Result<std::string> snapshot_file(const std::string& snapshot) {
    auto root = baselines_root();
    if (!root) return root;
    return baseline_snapshot_path(*root, snapshot);
}

}  // namespace

Result<CaptureResult> baseline_capture_body(const std::string& conversation_id,
                                            const std::optional<std::string>& message_id, const std::string& path,
                                            std::uint64_t budget_bytes) {
    // Both ids become folder names in the key, so they are checked before it is built; the file's
    // path enters only as a hash and needs no such check.
    if (auto bad = check_baseline_id(conversation_id); !bad) return std::move(bad).take_error();
    std::string hash = baseline_path_hash(path);
    if (message_id) {
        if (auto bad = check_baseline_id(*message_id); !bad) return std::move(bad).take_error();
    }
    std::string key = snapshot_key(conversation_id, message_id, hash);
    auto root = baselines_root();
    if (!root) return std::move(root).take_error();
    auto dest = baseline_snapshot_path(*root, key);
    if (!dest) return std::move(dest).take_error();

    int stat_errno = 0;
    auto st = stat_follow(path, &stat_errno);
    // Only a file that does not exist counts as "missing"; other failures, such as denied access,
    // are reported so that they are not taken for an absent file.
    if (!st && stat_errno != ENOENT) return std::move(st).take_error();
    // A directory or other special file also gives the default result, with saved false and no
    // snapshot key.
    if (!st || !S_ISREG(st->st_mode)) return CaptureResult{};

    if (auto made = create_parent_dirs(*dest); !made) return std::move(made).take_error();
    // Copied aside and renamed over an earlier snapshot of the key: a copy that fails keeps
    // the earlier one, and a read-only earlier copy does not block its replacement.
    auto copied = copy_into_store(path, *dest);
    if (!copied) return std::move(copied).take_error();

    touch_baseline(join_path(*root, conversation_id));
    CaptureResult result{true, *copied, key, 0};
    // The copy is already on disk, so its size is passed for adding to a cached total, while a
    // fresh walk finds it by itself.
    std::uint64_t usage = baseline_usage_bytes(*root, *copied);
    // A budget of 0 means no limit.
    if (budget_bytes > 0 && usage > budget_bytes) {
        result.evicted = prune_baselines(*root, budget_bytes, conversation_id);
        // Pruning reports a count of folders, not bytes, so the store is measured again before the
        // total is cached.
        usage = dir_size_bytes(*root).bytes;
    }
    set_baseline_usage(*root, usage);
    return result;
}

Result<std::uint64_t> baseline_restore_body(const std::string& snapshot, const std::string& path) {
    auto src = snapshot_file(snapshot);
    if (!src) return std::move(src).take_error();
    auto st = stat_follow(*src);
    // An empty key resolves to the root itself, which is a directory and is turned away here.
    // Checking before the parent folders are made means a lost snapshot leaves no new folders
    // behind.
    if (!st || !S_ISREG(st->st_mode)) return not_found("baseline snapshot is gone");
    if (auto bad = check_no_parent(path); !bad) return std::move(bad).take_error();
    if (auto made = create_parent_dirs(path); !made) return std::move(made).take_error();
    return copy_file_with_mode(*src, path);
}

Result<SnapshotText> baseline_read_text_body(const std::string& snapshot, std::uint64_t max_bytes) {
    auto src = snapshot_file(snapshot);
    if (!src) return std::move(src).take_error();
    auto st = stat_follow(*src);
    // The default result has status Missing, so a vanished snapshot is an answer and not an error.
    if (!st) return SnapshotText{};
    auto size = static_cast<std::uint64_t>(st->st_size);
    // The size is tested before reading, so an oversized snapshot is not loaded; one of exactly
    // max_bytes still is.
    if (size > max_bytes) return SnapshotText{SnapshotTextStatus::TooLarge, std::nullopt, size};
    auto bytes = read_file_bytes(*src);
    if (!bytes) return std::move(bytes).take_error();
    // A single NUL byte marks the content as binary. Other invalid UTF-8 is still returned as
    // text, decoded lossily, while bytes keeps the size on disk.
    if (bytes->find('\0') != std::string::npos) return SnapshotText{SnapshotTextStatus::Binary, std::nullopt, size};
    return SnapshotText{SnapshotTextStatus::Ok, utf8_lossy(*bytes), size};
}

Result<std::uint64_t> baseline_purge_body(const std::optional<std::string>& conversation_id,
                                          const std::optional<std::vector<std::string>>& message_ids) {
    auto root = baselines_root();
    if (!root) return std::move(root).take_error();
    // The absent arguments choose the scope: neither given empties the whole store, and a
    // conversation alone removes its folder. An empty message list is not an absent one: it
    // removes nothing.
    if (!conversation_id && !message_ids) return remove_baseline_dir(*root);
    if (!conversation_id) return invalid_argument("message_ids requires a conversation_id");
    if (auto bad = check_baseline_id(*conversation_id); !bad) return std::move(bad).take_error();
    std::string conversation = join_path(*root, *conversation_id);
    if (!message_ids) return remove_baseline_dir(conversation);
    std::uint64_t freed = 0;
    for (const auto& id : *message_ids) {
        // Malformed ids are skipped so that the rest of the list is still purged. Only folders
        // under "turns" are reached, so session snapshots stay.
        if (!check_baseline_id(id)) continue;
        auto r = remove_baseline_dir(join_path(join_path(conversation, "turns"), id));
        if (!r) return r;
        freed = freed > UINT64_MAX - *r ? UINT64_MAX : freed + *r;
    }
    return freed;
}

Result<std::uint64_t> baseline_usage_body() {
    auto root = baselines_root();
    if (!root) return std::move(root).take_error();
    // Walks the store each time, neither reading nor updating the cached total.
    return dir_size_bytes(*root).bytes;
}

OrderedJson capture_result_json(const CaptureResult& r) {
    OrderedJson j;
    j["status"] = r.saved ? "saved" : "missing";
    j["bytes"] = r.bytes;
    // An absent snapshot is written as an explicit null, so the field is present in either case.
    j["snapshot"] = r.snapshot ? OrderedJson(*r.snapshot) : OrderedJson(nullptr);
    j["evicted"] = r.evicted;
    return j;
}

OrderedJson snapshot_text_json(const SnapshotText& r) {
    OrderedJson j;
    j["status"] = snapshot_status_name(r.status);
    j["text"] = r.text ? OrderedJson(*r.text) : OrderedJson(nullptr);
    j["bytes"] = r.bytes;
    return j;
}

}  // namespace vek::workspace
