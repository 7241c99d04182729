#include "shell/sandbox/landlock.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "core/paths.h"

namespace vek::shell {
namespace {

// The rights and the ruleset fields newer than the system's kernel headers, by their ABI
// numbers; the kernel refuses what its own ABI does not know, so each is used only from
// the ABI that brought it.
namespace ll {
constexpr std::uint64_t kExecute = 1ULL << 0;
constexpr std::uint64_t kWriteFile = 1ULL << 1;
constexpr std::uint64_t kReadFile = 1ULL << 2;
constexpr std::uint64_t kReadDir = 1ULL << 3;
constexpr std::uint64_t kRemoveDir = 1ULL << 4;
constexpr std::uint64_t kRemoveFile = 1ULL << 5;
constexpr std::uint64_t kMakeChar = 1ULL << 6;
constexpr std::uint64_t kMakeDir = 1ULL << 7;
constexpr std::uint64_t kMakeReg = 1ULL << 8;
constexpr std::uint64_t kMakeSock = 1ULL << 9;
constexpr std::uint64_t kMakeFifo = 1ULL << 10;
constexpr std::uint64_t kMakeBlock = 1ULL << 11;
constexpr std::uint64_t kMakeSym = 1ULL << 12;
constexpr std::uint64_t kRefer = 1ULL << 13;     // ABI 2
constexpr std::uint64_t kTruncate = 1ULL << 14;  // ABI 3
constexpr std::uint64_t kScopeSignal = 1ULL << 1;  // ABI 6

constexpr int kReferAbi = 2;
constexpr int kTruncateAbi = 3;
constexpr int kScopeSignalAbi = 6;

constexpr std::uint64_t kWriteRightsV1 = kWriteFile | kRemoveDir | kRemoveFile | kMakeChar | kMakeDir | kMakeReg |
                                         kMakeSock | kMakeFifo | kMakeBlock | kMakeSym;
constexpr std::uint64_t kReadRights = kReadFile | kReadDir | kExecute;
// The only rights a rule on a file (not a folder) may carry.
constexpr std::uint64_t kFileRights = kExecute | kWriteFile | kReadFile | kTruncate;
// Opening an existing file for writing, truncation included (a shell's "> /dev/null").
constexpr std::uint64_t kOpenForWriting = kWriteFile | kTruncate;

// The ruleset record as ABI 6 knows it; a kernel of an older ABI accepts it as long as the
// fields it does not know are zero.
struct RulesetAttr {
    std::uint64_t handled_access_fs;
    std::uint64_t handled_access_net;
    std::uint64_t scoped;
};
}  // namespace ll

std::uint64_t rights_for(const SandboxRule& rule, bool is_directory, std::uint64_t handled) {
    std::uint64_t rights = 0;
    if (rule.write == WriteGrant::Full) rights |= handled & ~ll::kReadRights;
    if (rule.write == WriteGrant::OpenOnly) rights |= ll::kOpenForWriting;
    if (rule.read) rights |= ll::kReadRights;
    if (!is_directory) rights &= ll::kFileRights;
    return rights & handled;
}

// Adds the rule through a descriptor opened here; a path gone since the plan is skipped.
Result<void> add_rule(int ruleset_fd, const SandboxRule& rule, std::uint64_t handled) {
    UniqueFd target(::open(rule.path.c_str(), O_PATH | O_CLOEXEC));
    if (!target.valid()) {
        if (errno == ENOENT) return {};
        return bare_error("cannot open " + rule.path + ": " + last_os_error());
    }
    struct stat st {};
    if (::fstat(target.get(), &st) != 0) return bare_error("cannot inspect " + rule.path + ": " + last_os_error());
    std::uint64_t rights = rights_for(rule, S_ISDIR(st.st_mode), handled);
    if (rights == 0) return {};  // the kernel refuses a rule that grants nothing
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = rights;
    beneath.parent_fd = target.get();
    if (::syscall(SYS_landlock_add_rule, ruleset_fd, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) != 0) {
        return bare_error("cannot add the rule for " + rule.path + ": " + last_os_error());
    }
    return {};
}

}  // namespace

int landlock_abi() {
    static const int abi = [] {
        long v = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
        return v > 0 ? static_cast<int>(v) : 0;
    }();
    return abi;
}

std::uint64_t handled_fs_rights(int abi, bool handles_reads) {
    if (abi < 1) return 0;
    std::uint64_t rights = ll::kWriteRightsV1;
    if (abi >= ll::kReferAbi) rights |= ll::kRefer;
    if (abi >= ll::kTruncateAbi) rights |= ll::kTruncate;
    if (handles_reads) rights |= ll::kReadRights;
    return rights;
}

bool scopes_signals(int abi) { return abi >= ll::kScopeSignalAbi; }

Result<LandlockRuleset> LandlockRuleset::build(const SandboxPlan& plan) {
    int abi = landlock_abi();
    if (abi < 1) return bare_error("the kernel offers no Landlock");
    ll::RulesetAttr attr{};
    attr.handled_access_fs = handled_fs_rights(abi, plan.handles_reads);
    attr.scoped = scopes_signals(abi) ? ll::kScopeSignal : 0;
    UniqueFd ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0)));
    if (!ruleset.valid()) return bare_error("cannot create the Landlock ruleset: " + last_os_error());
    for (const auto& rule : plan.rules) {
        if (auto added = add_rule(ruleset.get(), rule, attr.handled_access_fs); !added) {
            return std::move(added).take_error();
        }
    }
    return LandlockRuleset(std::move(ruleset));
}

int restrict_self_to(int ruleset_fd) {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
    if (::syscall(SYS_landlock_restrict_self, ruleset_fd, 0) != 0) return errno;
    return 0;
}

}  // namespace vek::shell
