// web_fetch_pdf_text: the text of a PDF document on the public web, for the agents' reader
// when a page turns out to be a PDF.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "workspace/media/pdf_text.h"

namespace vek::net {

inline constexpr std::uint64_t kPdfDownloadCap = 33554432;
inline constexpr std::uint64_t kPdfDownloadTimeoutMs = 60000;

struct PdfText {
    std::string text;  // trimmed
    std::uint64_t bytes = 0;
};

OrderedJson pdf_text_json(const PdfText& pdf);

// allow_local is false for the command; tests reach their loopback servers with it.
Result<PdfText> web_fetch_pdf_text(const std::string& url, bool allow_local = false,
                                   const workspace::PdfHelper& helper = {});

}  // namespace vek::net
