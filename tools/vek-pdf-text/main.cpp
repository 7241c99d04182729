// vek-pdf-text <path> [<characters>]: writes the text of a PDF's pages, in order, to standard
// output. With a number of characters it stops after the page that takes the text past it (as
// the application trims and counts it), since the reader keeps no more: a long document costs
// only the pages before the cut. The application runs this helper for every PDF it reads so
// that a document that crashes or hangs the parser takes down only this process. It limits
// itself before it opens the file: address space, processor time, no core files.
//
// Exit status: 0 with the text on stdout; 2 when the parser reported an error, its
// description on stderr; anything else (a signal, 3) when the parser failed abnormally.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "core/text.h"

namespace {

constexpr rlim_t kAddressSpaceLimit = rlim_t{2} * 1024 * 1024 * 1024;
constexpr rlim_t kCpuSeconds = 60;  // a backstop: the application stops the helper sooner
constexpr std::size_t kMaxMessage = 1024;
constexpr int kParseError = 2;
constexpr int kAbnormal = 3;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

void limit(int resource, rlim_t value) {
    rlimit r{value, value};
    setrlimit(resource, &r);
}

void limit_self() {
    // The sanitizer's shadow memory reserves terabytes of address space up front.
    if (!kSanitized) limit(RLIMIT_AS, kAddressSpaceLimit);
    limit(RLIMIT_CPU, kCpuSeconds);
    limit(RLIMIT_CORE, 0);
}

// The parser's last complaint, kept for the error description.
void keep_message(const std::string& message, void* closure) {
    auto* last = static_cast<std::string*>(closure);
    *last = message.substr(0, kMaxMessage);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int fail(std::string_view description) {
    write_all(2, description);
    return kParseError;
}

// The text written so far, to tell when the reader's cut has been passed: the reader takes the
// text as lossy UTF-8, trims white space from both ends and keeps its first characters.
class TextCut {
public:
    explicit TextCut(std::size_t characters) : characters_(characters) {}

    // True once the text written, with this page, holds more characters than the reader keeps.
    bool passed_with(std::string_view page) {
        written_ += page;
        std::string text = vek::trim_unicode(vek::utf8_lossy(written_));
        return vek::truncate_chars(text, characters_).size() < text.size();
    }

private:
    std::size_t characters_;
    std::string written_;
};

int extract(const char* path, std::optional<std::size_t> characters) {
    std::optional<TextCut> cut;
    if (characters) cut.emplace(*characters);
    std::string last_message;
    poppler::set_debug_error_function(keep_message, &last_message);
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
    if (!doc) {
        return fail(last_message.empty() ? std::string("the document could not be loaded")
                                         : "the document could not be loaded: " + last_message);
    }
    if (doc->is_locked()) return fail("the document is encrypted with a password");
    int pages = doc->pages();
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) continue;
        auto utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        std::string_view text(utf8.data(), utf8.size());
        if (!write_all(1, text)) return kAbnormal;
        if (!text.empty() && text.back() != '\n' && !write_all(1, "\n")) return kAbnormal;
        if (cut && cut->passed_with(text)) break;
    }
    return 0;
}

}  // namespace

std::optional<std::size_t> parse_count(std::string_view text) {
    std::size_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int main(int argc, char** argv) {
    limit_self();
    std::optional<std::size_t> characters;
    if (argc == 3) characters = parse_count(argv[2]);
    if ((argc != 2 && argc != 3) || (argc == 3 && !characters)) {
        write_all(2, "usage: vek-pdf-text <path> [<characters>]\n");
        return 64;
    }
    try {
        return extract(argv[1], characters);
    } catch (...) {
        return kAbnormal;
    }
}
