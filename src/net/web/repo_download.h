// A local copy of a public GitHub repository for an agent: the source archive of a ref,
// streamed to disk under a byte cap, unpacked with no entry leaving the target, installed in
// the per-user cache (~/.vek-agent/repos/<host>/<owner>/<name>[@ref]) and reused for a day.
// Downloads of one repository folder are serialised; copies untouched for 14 days are pruned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "net/web/repo_listing.h"

namespace vek::net {

inline constexpr std::uint64_t kRepoArchiveCap = 1610612736;   // 1536 MiB
inline constexpr std::uint64_t kRepoUnpackCap = 6442450944;    // 6 GiB unpacked
inline constexpr std::uint64_t kRepoMaxSizeKb = 3145728;
inline constexpr std::int64_t kRepoReuseSecs = 86400;
inline constexpr std::int64_t kRepoPruneSecs = 1209600;

struct RepoId {
    std::string owner;
    std::string name;
    std::string canonical() const { return owner + "/" + name; }
};

bool is_repo_segment(std::string_view text);
// "owner/name", a github.com URL (with .git or /tree/… after it); INVALID_ARGUMENT otherwise.
Result<RepoId> parse_repo_text(std::string_view text);
// The trimmed ref (absent when blank), or INVALID_ARGUMENT "invalid ref: …".
Result<std::optional<std::string>> parse_ref(const std::optional<std::string>& ref);

// Unpacks a .tar.gz into target, dropping the archive's top folder. Entries that would leave
// the target (absolute, ".."), links that lead out when followed through the unpacked tree
// (chains of links included, judged at every hop), hard links to anything outside, and
// unpacked sizes over the cap refuse the whole archive: "tar failed: …".
Result<void> extract_tarball(const std::string& archive, const std::string& target,
                             std::uint64_t max_unpacked = kRepoUnpackCap);

// The body of repo_download; app_home is the application's home folder.
Result<RepoDownload> repo_download_into(const std::string& app_home, const std::string& repo,
                                        const std::optional<std::string>& git_ref);

}  // namespace vek::net
