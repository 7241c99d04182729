// The media reads of the agents: an image comes back as a JPEG within the payload budget,
// a PDF as its text cut at 60000 characters; the kind of a path is told from its name alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "workspace/media/pdf_text.h"

namespace vek::workspace {

inline constexpr std::size_t kPdfTextMaxChars = 60000;

enum class MediaKind { Image, Pdf };

struct MediaReadResult {
    MediaKind kind = MediaKind::Image;
    std::optional<std::string> base64;
    std::optional<std::string> mime;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::string> text;
    bool text_empty = false;
    bool truncated = false;
    std::uint64_t bytes = 0;
};

// The extension of the path's last component in lower case; "" when it has none.
std::string lowercase_extension(std::string_view path);

// The kind an extension stands for; nothing when it is no media extension.
std::optional<MediaKind> media_kind_of_extension(std::string_view lower_extension);

// "image", "pdf" or nothing, from the name alone; touches no file and never fails.
std::optional<std::string> media_kind_body(const std::string& path);

Result<MediaReadResult> read_media_body(const std::string& path, const PdfHelper& helper = {});

// The nine keys, always present, in their fixed order.
OrderedJson media_read_result_json(const MediaReadResult& r);

}  // namespace vek::workspace
