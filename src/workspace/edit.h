// Exact-string edits of a file for the agent's edit tool: byte matching only, creation of a
// blank or missing file, LF/CRLF alignment of multi-line strings, a dry run that touches
// nothing, the hunk around the first match, and a one-sentence diagnosis of a miss.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "core/result.h"

namespace vek::workspace {

enum class EditStatus { Ok, Created, NoOp, WouldOverwrite, NotFound, Ambiguous };

std::string_view edit_status_name(EditStatus status);

struct EditRequest {
    std::string path;
    std::string old_string;
    std::string new_string;
    bool replace_all = false;
    bool dry_run = false;
    std::uint64_t keep_chars = 0;
    std::uint64_t preview_chars = 0;
};

struct EditOutcome {
    EditStatus status = EditStatus::NoOp;
    std::uint64_t occurrences = 0;
    std::uint64_t replaced = 0;
    std::uint64_t line = 0;
    std::string before;
    std::string after;
    bool truncated = false;
    std::string preview;
    std::uint64_t bytes = 0;
    bool eol_aligned = false;
    std::optional<std::string> diagnosis;
};

Result<EditOutcome> edit_text_body(const EditRequest& request);

OrderedJson edit_outcome_json(const EditOutcome& outcome);

// Drops every CR that directly precedes an LF; lone CRs stay.
std::string crlf_to_lf(std::string_view text);
// Puts a CR before every LF not already preceded by one.
std::string lf_to_crlf(std::string_view text);

// The byte range of up to three lines before the match's first line through up to three
// lines after the line holding `to`, without the final LF.
std::pair<std::size_t, std::size_t> line_context_range(std::string_view text, std::size_t from, std::size_t to);

// The first max characters of the bytes (lossy UTF-8), decoding at most 4 bytes per character.
std::pair<std::string, bool> clip_chars(std::string_view bytes, std::uint64_t max);

// Why old_string is not in the content, naming the first character that differs.
std::string diagnose_miss(std::string_view content, std::string_view old_string);

}  // namespace vek::workspace
