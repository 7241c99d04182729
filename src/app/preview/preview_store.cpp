/*
 * Keeps preview documents in a map under one mutex, together with their total size and a counter
 * that stamps each use. Putting and serving give a document the newest stamp, and when the total
 * passes the limit, those with the oldest stamps go first. The functions ending in _locked expect
 * the caller to hold the mutex.
 */
#include "app/preview/preview_store.h"

#include "core/native_error.h"

namespace vek::app {
namespace {

bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

bool is_valid_preview_id(std::string_view id) {
    if (id.empty() || id.size() > kPreviewIdMaxChars) return false;
    for (char c : id) {
        if (!is_id_char(c)) return false;
    }
    return true;
}

std::optional<std::string> PreviewStore::put(std::string_view id, std::string html) {
    if (!is_valid_preview_id(id)) {
        return native_error_to_string(invalid_argument("preview id must be 1-80 chars of [A-Za-z0-9_-]"));
    }
    // Refusals come before the lock and before any change, so an earlier document under the same
    // id survives a refused one.
    if (html.size() > kPreviewDocumentLimit) {
        return "PAYLOAD_TOO_LARGE: preview document is " + std::to_string(html.size()) + " bytes, limit " +
               std::to_string(kPreviewDocumentLimit);
    }
    std::lock_guard lock(mu_);
    ++counter_;
    // The old document has to leave through remove_locked, which takes its size off the total;
    // emplace alone would also keep the old text.
    if (auto it = documents_.find(id); it != documents_.end()) remove_locked(it);
    // The size must be read before html is moved into the map on the next line.
    total_ += html.size();
    documents_.emplace(std::string(id), Document{std::move(html), counter_});
    evict_locked();
    return std::nullopt;
}

void PreviewStore::drop(std::string_view id) {
    std::lock_guard lock(mu_);
    if (auto it = documents_.find(id); it != documents_.end()) remove_locked(it);
}

std::optional<std::string> PreviewStore::serve(std::string_view id) {
    if (!is_valid_preview_id(id)) return std::nullopt;
    std::lock_guard lock(mu_);
    // A miss uses up a number too. That does no harm, since only the order of the stamps matters.
    ++counter_;
    auto it = documents_.find(id);
    if (it == documents_.end()) return std::nullopt;
    it->second.seq = counter_;
    return it->second.html;
}

std::size_t PreviewStore::total_bytes() const {
    std::lock_guard lock(mu_);
    return total_;
}

std::size_t PreviewStore::size() const {
    std::lock_guard lock(mu_);
    return documents_.size();
}

bool PreviewStore::contains(std::string_view id) const {
    std::lock_guard lock(mu_);
    return documents_.find(id) != documents_.end();
}

void PreviewStore::remove_locked(std::map<std::string, Document, std::less<>>::iterator it) {
    // The size comes off before the erase, which makes the iterator invalid.
    total_ -= it->second.html.size();
    documents_.erase(it);
}

// The newest document always stays, even alone above the limit (it is at most 2 MiB).
void PreviewStore::evict_locked() {
    // The limit itself is allowed: 32 documents of 2 MiB fill the 64 MiB exactly, and one more of
    // that size evicts one. A document just put has the highest stamp, so it is never the one
    // picked.
    while (total_ > kPreviewStoreLimit && documents_.size() >= 2) {
        auto oldest = documents_.begin();
        for (auto it = documents_.begin(); it != documents_.end(); ++it) {
            if (it->second.seq < oldest->second.seq) oldest = it;
        }
        remove_locked(oldest);
    }
}

PreviewStore& preview_store() {
    static PreviewStore store;
    return store;
}

}  // namespace vek::app
