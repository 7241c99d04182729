// libFuzzer target: the glob parser and matcher must never crash or hang on any pattern,
// in either separator mode, and a compiled glob must answer for arbitrary paths.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "workspace/search/glob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto split = input.find('\n');
    std::string_view pattern = input.substr(0, split);
    std::string_view path = split == std::string_view::npos ? std::string_view("a/b.c") : input.substr(split + 1);
    for (bool sep : {false, true}) {
        auto g = vek::workspace::search::Glob::compile(pattern, {.literal_separator = sep});
        if (g) (void)g->matches(path);
    }
    return 0;
}
