// The preview document store: pages the interface hands over for its preview frames, kept in
// memory only, evicted least recently used once the store passes its size limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vek::app {

inline constexpr std::size_t kPreviewDocumentLimit = 2097152;  // one document, inclusive
inline constexpr std::size_t kPreviewStoreLimit = 67108864;    // all documents together
inline constexpr std::size_t kPreviewIdMaxChars = 80;

// 1 to 80 characters, each an ASCII letter, digit, "_" or "-".
bool is_valid_preview_id(std::string_view id);

class PreviewStore {
public:
    // Nothing on success, else the error text for the interface; the store is untouched then.
    std::optional<std::string> put(std::string_view id, std::string html);
    void drop(std::string_view id);
    // The document's text; a successful serve counts as a use for the eviction order.
    std::optional<std::string> serve(std::string_view id);

    std::size_t total_bytes() const;
    std::size_t size() const;
    bool contains(std::string_view id) const;

private:
    struct Document {
        std::string html;
        std::uint64_t seq = 0;
    };
    void remove_locked(std::map<std::string, Document, std::less<>>::iterator it);
    void evict_locked();

    mutable std::mutex mu_;
    std::map<std::string, Document, std::less<>> documents_;
    std::size_t total_ = 0;
    std::uint64_t counter_ = 0;
};

// The one store of the process.
PreviewStore& preview_store();

}  // namespace vek::app
