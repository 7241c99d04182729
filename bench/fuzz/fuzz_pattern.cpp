// libFuzzer target: the pattern translator and RE2 never crash on any pattern; a pattern that
// builds is then run by the line searcher (both modes) over a short fixed text with context.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "workspace/search/line_searcher.h"
#include "workspace/search/pattern.h"

namespace {
class Null : public vek::workspace::search::LineSink {
public:
    bool on_match(std::uint64_t, std::string_view) override { return true; }
    bool on_context(std::uint64_t, std::string_view) override { return true; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vek::workspace::search;
    std::string_view pattern(reinterpret_cast<const char*>(data), size);
    static constexpr std::string_view kText = "alpha\nbeta gamma\r\n\n\xFF\xFE bytes\nlast line without end";
    for (bool multiline : {false, true}) {
        auto m = Matcher::build(pattern, {false, multiline});
        if (!m) continue;
        Null sink;
        search_bytes(kText, *m, {1, 1}, sink);
    }
    return 0;
}
