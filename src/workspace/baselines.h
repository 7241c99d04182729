// The baseline commands: capture a file into the store before an agent changes it, read a
// snapshot back for review, restore it for rewind, purge conversations or turns, and
// measure the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace vek::workspace {

struct CaptureResult {
    bool saved = false;
    std::uint64_t bytes = 0;
    std::optional<std::string> snapshot;
    std::uint64_t evicted = 0;
};

enum class SnapshotTextStatus { Ok, Missing, TooLarge, Binary };

struct SnapshotText {
    SnapshotTextStatus status = SnapshotTextStatus::Missing;
    std::optional<std::string> text;
    std::uint64_t bytes = 0;
};

Result<CaptureResult> baseline_capture_body(const std::string& conversation_id,
                                            const std::optional<std::string>& message_id, const std::string& path,
                                            std::uint64_t budget_bytes);
Result<std::uint64_t> baseline_restore_body(const std::string& snapshot, const std::string& path);
Result<SnapshotText> baseline_read_text_body(const std::string& snapshot, std::uint64_t max_bytes);
Result<std::uint64_t> baseline_purge_body(const std::optional<std::string>& conversation_id,
                                          const std::optional<std::vector<std::string>>& message_ids);
Result<std::uint64_t> baseline_usage_body();

OrderedJson capture_result_json(const CaptureResult& r);
OrderedJson snapshot_text_json(const SnapshotText& r);

}  // namespace vek::workspace
