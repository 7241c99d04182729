// Programs that run another command given in their own words (env, nice, timeout, xargs,
// sudo …): each reads its options, adds what it does itself, and says where the command it
// runs begins, so the caller peels a chain of them in one loop.
#pragma once

#include <optional>
#include <string_view>

#include "shell/risk/program_rules_support.h"

namespace vek::shell::rules {

// What the chain carries from one wrapper to the commands inside it.
struct WrapperState {
    bool extra_operand = false;  // xargs adds operands only known at run time to the command
};

struct WrapperStep {
    // Where the wrapped command starts in the wrapper's arguments; absent when the wrapper
    // runs no command word of its own (done, text handed to `scripts`, or not understood).
    std::optional<std::size_t> inner;
};

using Wrapper = WrapperStep (*)(std::string_view name, Words args, CommandJudgement& j, WrapperState& state);

// The wrapper rule for a program name; null for every other program.
Wrapper wrapper_for(std::string_view name);

}  // namespace vek::shell::rules
