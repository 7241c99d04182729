// The "vekagent:" links among a launch's arguments: what a first launch was started with and
// what a second launch hands to the running instance.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace vek::plugins {

// Every argument after the program path that is a "vekagent:" URL, in order; bytes that are
// not UTF-8 are replaced with U+FFFD so the links can be sent to the interface as text.
std::vector<std::string> deep_link_urls(std::span<const std::string> args);

}  // namespace vek::plugins
