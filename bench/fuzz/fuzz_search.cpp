// libFuzzer target: the content search over a real file, both modes. The input is
//   <flags byte> <pattern> NUL <file contents>
// flags: bit 0 multi-line, bit 1 case-insensitive, bits 2-3 lines of context before, bits 4-5
// after, bits 6-7 both set: the contents are repeated past three of the searcher's 64 KiB reads
// so the file is read in several pieces (no further: every large input costs the whole
// search five times over, and the fuzzer's rate is what finds faults). The file is searched through search_file and through the whole workspace_grep path
// (walk, search, output) in each output mode.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "workspace/search/content_search.h"
#include "workspace/search/line_searcher.h"
#include "workspace/search/pattern.h"

namespace {

using namespace vek::workspace::search;

constexpr std::size_t kLargeFile = 3 * 65536 + 4096;

class Null : public LineSink {
public:
    bool on_match(std::uint64_t, std::string_view) override { return true; }
    bool on_context(std::uint64_t, std::string_view) override { return true; }
};

const std::string& folder() {
    static const std::string dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vek-fuzz-search-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        return tmpl;
    }();
    return dir;
}

std::string contents_of(std::string_view body, bool large) {
    std::string out(body);
    if (!large || body.empty()) return out;
    while (out.size() < kLargeFile) out.append(body);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::uint8_t flags = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto nul = rest.find('\0');
    if (nul == std::string_view::npos) return 0;
    std::string pattern(rest.substr(0, nul));
    bool multiline = flags & 1;
    bool case_insensitive = flags & 2;
    ContextLines context{static_cast<std::uint64_t>((flags >> 2) & 3), static_cast<std::uint64_t>((flags >> 4) & 3)};
    bool large = (flags & 0xC0) == 0xC0;
    std::string text = contents_of(rest.substr(nul + 1), large);

    std::string path = folder() + "/file.txt";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;

    auto matcher = Matcher::build(pattern, {case_insensitive, multiline});
    if (matcher) {
        Null sink;
        search_file(path, *matcher, context, sink);
        search_bytes(decode_byte_order(text), *matcher, context, sink);
    }
    for (const char* mode : {"content", "count", "files_with_matches"}) {
        GrepRequest request;
        request.root = folder();
        request.pattern = pattern;
        request.case_insensitive = case_insensitive;
        request.multiline = multiline;
        request.before_context = context.before;
        request.after_context = context.after;
        request.output_mode = mode;
        auto result = search_workspace(request);
        if (result) to_json(*result);
    }
    return 0;
}
