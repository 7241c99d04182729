/*
 * Reads an image or a PDF into one result shape and turns that into JSON. read_media_body checks
 * the path and the file type, picks the kind from the lower-cased extension and passes on to
 * read_image or read_pdf. The content has no say in that choice: a PNG named x.pdf takes the PDF
 * way and fails on its header.
 */
#include "workspace/media/media_reads.h"

#include <utf8proc.h>

#include "core/paths.h"
#include "core/text.h"
#include "workspace/file_io.h"
#include "workspace/media/image_fit.h"

namespace vek::workspace {
namespace {

struct MediaExtension {
    std::string_view extension;
    MediaKind kind;
};

constexpr MediaExtension kMediaExtensions[] = {
    {"png", MediaKind::Image}, {"jpg", MediaKind::Image}, {"jpeg", MediaKind::Image},
    {"webp", MediaKind::Image}, {"gif", MediaKind::Image}, {"pdf", MediaKind::Pdf},
};

// Trailing slashes are dropped first, so "a/b.png//" gives "b.png"; a lone "/" gives an empty
// name.
std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Result<MediaReadResult> read_image(const std::string& path, std::uint64_t size) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::move(bytes).take_error();
    auto image = decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!image) return std::move(image).take_error();
    MediaReadResult r;
    r.kind = MediaKind::Image;
    r.base64 = std::move(image->base64);
    r.mime = std::move(image->mime);
    r.width = image->width;
    r.height = image->height;
    // The size of the file on disk, while width and height describe the JPEG that is returned.
    r.bytes = size;
    return r;
}

Result<MediaReadResult> read_pdf(const std::string& path, std::uint64_t size, const PdfHelper& helper) {
    auto raw = extract_pdf_text(path, helper, kPdfTextMaxChars);
    if (!raw) return std::move(raw).take_error();
    // Trimming comes before the cut, so leading white space does not use up the character limit.
    std::string text = trim_unicode(*raw);
    MediaReadResult r;
    r.kind = MediaKind::Pdf;
    std::string cut = truncate_chars(text, kPdfTextMaxChars);
    // The helper may return text past the limit, so a cut shorter than the text shows that
    // something was dropped.
    r.truncated = cut.size() < text.size();
    if (r.truncated) text = std::move(cut);
    r.text_empty = text.empty();
    r.text = std::move(text);
    r.bytes = size;
    return r;
}

}  // namespace

// "Photo.JPG" gives "jpg", "a.tar.gz" gives "gz", and "name." gives an empty extension like a name
// without a dot.
std::string lowercase_extension(std::string_view path) {
    std::string_view name = last_component(path);
    if (name == "..") return "";
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "";
    // A leading dot with no other one marks a hidden name, not an extension.
    if (dot == 0) return "";
    return unicode_lower(utf8_lossy(name.substr(dot + 1)));
}

// The match is exact, so callers lower-case first: "PNG" would find nothing.
std::optional<MediaKind> media_kind_of_extension(std::string_view lower_extension) {
    for (const auto& e : kMediaExtensions) {
        if (e.extension == lower_extension) return e.kind;
    }
    return std::nullopt;
}

std::optional<std::string> media_kind_body(const std::string& path) {
    auto kind = media_kind_of_extension(lowercase_extension(path));
    if (!kind) return std::nullopt;
    return std::string(*kind == MediaKind::Image ? "image" : "pdf");
}

Result<MediaReadResult> read_media_body(const std::string& path, const PdfHelper& helper) {
    if (has_parent_component(path)) return invalid_argument("path must not contain '..'");
    auto st = stat_follow(path);
    if (!st) return std::move(st).take_error();
    // Directories, pipes and devices are refused here, before anything opens or reads them.
    if (!S_ISREG(st->st_mode)) return invalid_argument("not a file");
    auto size = static_cast<std::uint64_t>(st->st_size);
    std::string extension = lowercase_extension(path);
    auto kind = media_kind_of_extension(extension);
    if (!kind) return not_supported("unsupported media type: ." + extension);
    if (*kind == MediaKind::Image) return read_image(path, size);
    return read_pdf(path, size, helper);
}

// Fields that a kind does not fill become null: the text of an image, and the base64, mime, width
// and height of a PDF.
OrderedJson media_read_result_json(const MediaReadResult& r) {
    auto opt = [](const auto& v) -> OrderedJson { return v ? OrderedJson(*v) : OrderedJson(nullptr); };
    OrderedJson j = OrderedJson::object();
    j["kind"] = r.kind == MediaKind::Image ? "image" : "pdf";
    j["base64"] = opt(r.base64);
    j["mime"] = opt(r.mime);
    j["width"] = opt(r.width);
    j["height"] = opt(r.height);
    j["text"] = opt(r.text);
    j["textEmpty"] = r.text_empty;
    j["truncated"] = r.truncated;
    j["bytes"] = r.bytes;
    return j;
}

}  // namespace vek::workspace
