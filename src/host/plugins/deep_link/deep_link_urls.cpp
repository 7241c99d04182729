/*
 * Picks links out of an argument list by a case-sensitive prefix test, so "VEKAGENT:x" is dropped
 * and an empty list gives an empty result.
 */
#include "host/plugins/deep_link/deep_link_urls.h"

#include <string_view>

#include "core/text.h"

namespace vek::plugins {
namespace {

constexpr std::string_view kScheme = "vekagent:";

}  // namespace

std::vector<std::string> deep_link_urls(std::span<const std::string> args) {
    std::vector<std::string> urls;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].starts_with(kScheme)) urls.push_back(utf8_lossy(args[i]));
    }
    return urls;
}

}  // namespace vek::plugins
