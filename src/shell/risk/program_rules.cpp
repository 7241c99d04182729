#include "shell/risk/program_rules.h"

#include <algorithm>

#include "shell/risk/program_rules_support.h"
#include "shell/risk/program_rules_wrappers.h"

namespace vek::shell {
namespace {

using namespace rules;

const JudgeTable& judges() {
    static const JudgeTable table = [] {
        JudgeTable t;
        add_file_programs(t);
        add_git_program(t);
        add_network_programs(t);
        add_system_programs(t);
        add_code_programs(t);
        return t;
    }();
    return table;
}

std::string_view file_name(std::string_view text) {
    std::size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// Versioned names (python3.12, lua5.4, ruby3.1, php8.2) share their family's rule.
std::string_view without_version(std::string_view name) {
    while (!name.empty() && ((name.back() >= '0' && name.back() <= '9') || name.back() == '.' || name.back() == '-')) {
        name.remove_suffix(1);
    }
    return name;
}

Judge judge_for(std::string_view name) {
    const JudgeTable& table = judges();
    if (auto it = table.find(name); it != table.end()) return it->second;
    std::string_view family = without_version(name);
    if (family.size() != name.size() && !family.empty()) {
        if (auto it = table.find(family); it != table.end()) return it->second;
    }
    return nullptr;
}

// A lone "[" is no pattern (it has no closing bracket): the shell keeps it as it is.
bool is_test_bracket(const ShellWord& w) { return w.text == "[" || w.text == "[["; }

// A program the table does not know: a path to it is a file run as a program.
void judge_unknown_program(const ShellWord& program, CommandJudgement& j) {
    if (program.text.find('/') != std::string::npos) {
        add_path(j, Access::Execute, program);
        return;
    }
    raise(j, Conduct::Unknown);
}

}  // namespace

CommandJudgement judge_command(std::span<const ShellWord> words) {
    CommandJudgement j;
    j.conduct = Conduct::Reads;
    WrapperState state;
    Words rest = words;
    std::vector<ShellWord> with_extra;  // the command xargs runs, with its operand from the input
    // Wrappers are peeled one after another (never by recursion): a long chain of them costs
    // time in proportion to its length.
    while (true) {
        if (rest.empty()) break;
        const ShellWord& program = rest.front();
        Words args = rest.subspan(1);
        j.runs.push_back(ProgramRun{program.text, {}, program.literal});
        if (!program.literal && !is_test_bracket(program)) {
            raise(j, Conduct::Unknown);
            break;
        }
        std::string_view name = file_name(program.text);
        if (const Wrapper peel = wrapper_for(name)) {
            WrapperStep step = peel(name, args, j, state);
            std::size_t own = step.inner ? *step.inner : args.size();
            j.runs.back().args = texts(args.first(own));
            if (!step.inner) break;
            rest = args.subspan(*step.inner);
            if (state.extra_operand && with_extra.empty()) {
                // Copied once: a nested xargs reads the same kind of input.
                with_extra.assign(rest.begin(), rest.end());
                with_extra.push_back(dynamic_word("xargs_operand"));
                rest = with_extra;
            }
            continue;
        }
        j.runs.back().args = texts(args);
        if (const Judge judge = judge_for(name)) {
            judge(name, args, j);
        } else {
            judge_unknown_program(program, j);
        }
        break;
    }
    return j;
}

}  // namespace vek::shell
