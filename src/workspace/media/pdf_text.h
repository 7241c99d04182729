// The text of a PDF file. The parser runs in a helper process of ours (vek-pdf-text, next to
// the executable) under a time and memory limit: a document crafted to crash or hang the
// parser costs that process only, and the call answers a failure text.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "core/result.h"

namespace vek::workspace {

inline constexpr std::string_view kPdfCorruptedText = "PDF parsing failed (the file may be corrupted)";
inline constexpr std::string_view kPdfHelperName = "vek-pdf-text";

// How the helper is run. The defaults are the application's; tests put another program in.
struct PdfHelper {
    std::string program;  // empty: vek-pdf-text found by pdf_helper_path()
    std::chrono::milliseconds time_limit{30000};
    std::size_t max_text_bytes = 64u * 1024 * 1024;
};

// vek-pdf-text next to the running executable, else the one of the build tree.
std::string pdf_helper_path();

// The document's text, pages in order; failures as the texts the media reads pass on. With
// keep_chars the helper stops after the page that takes the text, trimmed, past that many
// characters: the text is then a prefix of the whole that still holds every character a reader
// cutting at keep_chars keeps, and shows that there was more.
Result<std::string> extract_pdf_text(const std::string& path, const PdfHelper& helper = {},
                                     std::optional<std::size_t> keep_chars = std::nullopt);

}  // namespace vek::workspace
