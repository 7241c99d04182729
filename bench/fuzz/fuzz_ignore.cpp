// libFuzzer target: an ignore file of arbitrary bytes parses without crashing, and matching
// any path against it answers None, Ignore or Whitelist.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "workspace/search/ignore_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto file = vek::workspace::search::IgnoreFile::parse(input);
    for (std::string_view path : {"a", "a/b", "src/build/x.txt", ".git/HEAD", "\xFF/x"})
        for (bool dir : {false, true}) (void)file.match(path, dir);
    return 0;
}
