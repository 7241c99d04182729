// Questions to the language servers about code (hover, definition, references, symbols of a
// file, symbols by name across the workspace), answered as text lines with 1-based positions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "lsp/server_table.h"

namespace vek::lsp {

struct QueryRequest {
    std::string workspace;
    std::string file_path;
    std::string operation;
    std::optional<std::uint32_t> line;
    std::optional<std::uint32_t> character;
    std::optional<std::string> query;
    ApprovedServers approved;
};

// {server, text, count}
Result<OrderedJson> lsp_query(const QueryRequest& request);

// Answer shaping, exposed for tests.
std::string symbol_kind_word(std::int64_t kind);
std::string hover_text(const Json& hover);
std::string location_line(const std::string& workspace, const Json& location);

}  // namespace vek::lsp
