/*
 * Downloads a GitHub repository as a gzipped tar archive and keeps the unpacked copy in a cache
 * folder per repository and ref. repo_download_into checks the names, takes that folder's lock and
 * answers from the cache while the marker file is young enough. Otherwise it asks the API for the
 * size, downloads to a temporary file, unpacks into a staging folder and renames that into place.
 * The marker is written last, because its age decides both reuse and pruning. CallTemps owns the
 * temporaries of a call, and expired copies are pruned once the new one is installed.
 */
#include "net/web/repo_download.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "net/web/github.h"
#include "net/web/repo_tree.h"
#include "net/web/web_client.h"

namespace vek::net {

namespace {

constexpr std::size_t kMaxSegment = 100;
constexpr std::size_t kMaxRef = 200;
// Counts the first request, so four redirects are followed and a fifth ends the download.
constexpr int kMaxArchiveRequests = 5;
constexpr std::chrono::milliseconds kDownloadTimeout{600000};
constexpr std::size_t kArchiveBlock = 64 * 1024;

namespace fs = std::filesystem;

// ---- extraction --------------------------------------------------------------------------

struct ReadArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteArchiveFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

ErrorText tar_failed(std::string why) { return bare_error("tar failed: " + std::move(why)); }

std::string archive_text(archive* a, std::string_view fallback) {
    // libarchive keeps this message inside the handle and may have none, so it is copied out here
    // while the handle is still alive.
    const char* err = archive_error_string(a);
    return utf8_lossy(err != nullptr ? err : fallback);
}

// The name without its first component ("repo-sha/src/a.c" gives "src/a.c"); empty for the
// top folder itself.
std::string strip_first_component(std::string_view name) {
    while (name.starts_with('/')) name.remove_prefix(1);
    auto slash = name.find('/');
    // Without a slash there is nothing below the top folder. extract_tarball skips such an entry,
    // while hard_link_source refuses it.
    if (slash == std::string_view::npos) return "";
    name.remove_prefix(slash + 1);
    while (name.starts_with('/')) name.remove_prefix(1);
    return std::string(name);
}

// Components of a relative name; nullopt when one is ".." (or the name is absolute).
std::optional<std::vector<std::string>> safe_components(std::string_view name) {
    if (name.starts_with('/')) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The comparison includes the end, so a trailing slash gives one last empty part, which is
    // dropped. "src/./a//b.c" yields src, a and b.c; "src/../a" is refused even though it would
    // stay inside.
    while (start <= name.size()) {
        auto slash = name.find('/', start);
        std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

// A symbolic link at `entry` (relative to the target) whose text stays inside the target.
bool link_stays_inside(const std::vector<std::string>& entry, std::string_view link) {
    if (link.empty() || link.starts_with('/')) return false;
    // For the entry src/lib/x the depth starts at 2. The link "../../a" takes it to 1, 0 and back
    // to 1 and is accepted; "../../../a" reaches -1 and is refused.
    auto depth = static_cast<long>(entry.size()) - 1;  // folders above the link, inside the target
    std::size_t start = 0;
    while (start <= link.size()) {
        auto slash = link.find('/', start);
        std::string_view part = link.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..") {
            // Tested at each step and not just at the end, so a link that climbs out and comes
            // back in is refused too.
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

// The path, inside the target, that a hard link's source names: the existing entry it leads to
// with the links on the way followed, each hop inside (the last one is linked as it is).
std::optional<std::string> hard_link_source(int root_fd, std::string_view archive_name) {
    // An archive names a hard link's source with the same top folder as its entries, so it is
    // stripped in the same way before the lookup.
    std::string rel = strip_first_component(archive_name);
    if (rel.empty() || !safe_components(rel)) return std::nullopt;
    BeneathPath source = resolve_beneath(root_fd, rel, false);
    // The source must already be unpacked: a hard link listed ahead of its file makes the whole
    // extraction fail.
    if (source.outcome != BeneathOutcome::Inside || !source.exists || source.relative.empty()) return std::nullopt;
    return source.relative;
}

// Every symbolic link of the unpacked tree, judged where it finally lies: each link is followed
// hop by hop through the others, so a chain (s -> ".", up -> "s/..") that climbs out refuses the
// archive although each of its links looks harmless alone. A chain longer than the kernel
// follows can never be followed, so it is left in place.
Result<void> tree_links_stay_inside(int root_fd, const std::string& target) {
    std::error_code ec;
    // With these options the walk does not descend through links to folders, so it visits only
    // what really lies in the target. A failure to open or advance ends the loop and is reported
    // after it.
    fs::recursive_directory_iterator walk(target, fs::directory_options::none, ec);
    for (fs::recursive_directory_iterator end; !ec && walk != end; walk.increment(ec)) {
        if (!walk->is_symlink(ec)) continue;
        std::string rel = walk->path().lexically_relative(target).string();
        if (resolve_beneath(root_fd, rel, true).outcome == BeneathOutcome::Outside) {
            return tar_failed("archive entry links out of the target: " + utf8_lossy(rel));
        }
    }
    if (ec) return tar_failed(ec.message());
    return {};
}

// ---- cache folders -----------------------------------------------------------------------

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whole seconds since the marker was written; nullopt when it is missing or dated ahead.
std::optional<std::int64_t> marker_age_secs(const std::string& repo_folder) {
    struct stat st{};
    if (::stat(join_path(repo_folder, kRepoMarker).c_str(), &st) != 0) return std::nullopt;
    std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    // Computed in nanoseconds and rounded down at the end: a marker written 90.4 seconds ago has
    // the age 90. Without an age, as for a marker dated ahead after a clock change, a copy is
    // neither reused nor pruned.
    std::int64_t age = now_ns() - mtime;
    if (age < 0) return std::nullopt;
    return age / 1000000000LL;
}

bool exists_following_links(const std::string& path) {
    struct stat st{};
    // stat follows links, so a link whose goal is gone counts as missing.
    return ::stat(path.c_str(), &st) == 0;
}

// One lock per repository folder: two downloads of one copy never interleave.
std::shared_ptr<std::mutex> repo_lock(const std::string& folder) {
    // Guards the map only and is released on return, before the caller waits for the folder's own
    // mutex, so a long download does not hold up other repositories. Entries are never erased,
    // which gives all callers with the same path the same mutex.
    static std::mutex mu;
    static auto* locks = new std::map<std::string, std::shared_ptr<std::mutex>>();  // NOLINT: process lifetime
    std::lock_guard lock(mu);
    auto& slot = (*locks)[folder];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

// Best effort: the error is dropped, and whatever cannot be removed stays on disk.
void remove_tree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// The archive file and staging folder of one call, removed on every path out.
struct CallTemps {
    // An empty path means there is nothing to remove, so clearing a field gives up ownership of
    // what it named.
    std::string archive;
    std::string staging;
    std::string retired;
    ~CallTemps() {
        if (!archive.empty()) ::unlink(archive.c_str());
        if (!staging.empty()) remove_tree(staging);
        if (!retired.empty()) remove_tree(retired);
    }
};

Result<UniqueFd> make_archive_file(const std::string& host_folder, CallTemps& temps) {
    std::string tmpl = join_path(host_folder, ".download-" + std::to_string(::getpid()) + "-XXXXXX.tar.gz");
    // The 7 is the length of ".tar.gz", the ending that must stay behind the six X's. mkostemps
    // replaces the X's in tmpl itself, so afterwards tmpl holds the real name.
    int fd = ::mkostemps(tmpl.data(), 7, O_CLOEXEC);
    if (fd < 0) return bare_error(last_os_error());
    // Recorded as soon as the file exists, so every later failure still unlinks it.
    temps.archive = tmpl;
    return UniqueFd(fd);
}

// Creates an empty folder under a fresh name. The caller must put that name into CallTemps, or
// nothing will remove the folder.
Result<std::string> make_temp_folder(const std::string& host_folder, std::string_view prefix) {
    std::string tmpl = join_path(host_folder, std::string(prefix) + std::to_string(::getpid()) + "-XXXXXX");
    if (::mkdtemp(tmpl.data()) == nullptr) return bare_error(last_os_error());
    return tmpl;
}

// The size check: a repository the API reports as larger than the limit is not fetched.
Result<void> check_repo_size(const RepoId& id) {
    auto got = github_get("/repos/" + id.owner + "/" + id.name, std::nullopt);
    if (!got) return std::move(got).take_error();
    if (got->status == 404) return bare_error(id.canonical() + " not found (or it is private)");
    // Only a 404 or a failed request stops the download here. Another status, a body that is not a
    // JSON object, or a size that is missing or not an unsigned number lets it go on, and the
    // limits on the archive and on the unpacked files still apply.
    if (got->status != 200) return {};
    auto body = Json::parse(got->body, nullptr, false);
    if (!body.is_object() || !body.contains("size")) return {};
    const auto& size = body["size"];
    if (!size.is_number_unsigned()) return {};
    auto kb = size.get<std::uint64_t>();
    // A repository of exactly the limit is accepted. The division in the message rounds down, so
    // 2047 KB would read as 1 MB.
    if (kb > kRepoMaxSizeKb) {
        return bare_error(id.canonical() + " is too large to download (" + std::to_string(kb / 1024) +
                          " MB). Read specific files with open_url, or search its code with GitHub code search instead.");
    }
    return {};
}

// Follows redirects itself, so that each address is vetted before it is contacted. Unlike
// github_get it lets a redirect lead to another host, and it adds no token to the request. The
// file must be empty at the start, since pieces are written at its current position.
Result<void> download_archive(const std::string& url_text, int fd) {
    auto client = http_client_build(kDownloadTimeout);
    if (!client) return std::move(client).take_error();
    auto url = parse_url(url_text);
    if (!url) return std::move(url).take_error();
    ParsedUrl current = *url;
    for (int request = 1;; ++request) {
        if (request > kMaxArchiveRequests) return bare_error("too many redirects");
        auto vetted = guard_public_host(current, false);
        if (!vetted) return std::move(vetted).take_error();
        std::uint64_t total = 0;
        bool too_large = false;
        std::optional<std::string> write_error;
        WebRequest req;
        req.url = current;
        req.vetted = std::move(*vetted);
        req.on_head = [&](const WebHead& head) {
            // Bodies outside the 2xx range are skipped, so the text of a redirect or error page
            // never gets into the archive file.
            if (head.status < 200 || head.status >= 300) return BodyAction::Skip;
            auto declared = head.plain_length();
            // A declared length above the cap ends the request before the body is read; the
            // running total in on_data covers answers that declare no length or send more than
            // they declared.
            if (declared && *declared > kRepoArchiveCap) {
                too_large = true;
                return BodyAction::Skip;
            }
            return BodyAction::Read;
        };
        req.on_data = [&](std::string_view piece) {
            // Counted before writing, so the piece that crosses the cap is not stored.
            total += piece.size();
            if (total > kRepoArchiveCap) {
                too_large = true;
                return false;
            }
            if (auto w = write_all(fd, piece); !w) {
                // The callback can only say "stop", so the reason is kept here and reported after
                // the request returns.
                write_error = w.error();
                return false;
            }
            return true;
        };
        auto sent = send_web_request(*client, std::move(req));
        if (!sent) {
            std::string e = sent.error();
            // Only a failure while reading the body is reworded: "failed to read the response:
            // reset" becomes "download interrupted: reset". Other errors keep their text.
            constexpr std::string_view kRead = "failed to read the response: ";
            if (e.starts_with(kRead)) return bare_error("download interrupted: " + e.substr(kRead.size()));
            return bare_error(e);
        }
        // Judged before the status, because a download cut short by the cap still has a 2xx head
        // and would otherwise pass as complete.
        if (too_large) return bare_error("the repository archive exceeds " + std::to_string(kRepoArchiveCap / kMiB) + " MB");
        if (write_error) return bare_error(*write_error);
        int status = sent->head.status;
        if (status >= 300 && status < 400) {
            auto loc = usable_location(sent->head);
            if (!loc) return bare_error("redirect without a usable Location");
            auto target = resolve_location(current, *loc);
            if (!target) return bare_error("redirect without a usable Location");
            current = std::move(*target);
            continue;
        }
        if (status >= 200 && status < 300) return {};
        return bare_error("HTTP " + std::to_string(status) + " (" + current.href + ")");
    }
}

// Replaces the repository folder by the staging folder: the old copy is moved aside first
// and put back when the new one cannot take its place, so the cache holds one whole copy.
Result<void> install(const std::string& staging, const std::string& repo_folder, const std::string& host_folder,
                     CallTemps& temps) {
    bool had_old = exists_following_links(repo_folder);
    if (had_old) {
        // The new empty folder reserves an unused name for the old copy; rename may replace an
        // empty folder with another one.
        auto retired = make_temp_folder(host_folder, ".retired-");
        if (!retired) return bare_error("failed to replace the old copy: " + retired.error());
        // Set before the rename, so cleanup removes the empty folder if the move fails and the old
        // copy if the swap succeeds. After a successful move back, nothing is left under this
        // name.
        temps.retired = *retired;
        if (::rename(repo_folder.c_str(), retired->c_str()) != 0) {
            return bare_error("failed to replace the old copy: " + last_os_error());
        }
    }
    // The owner's folder may not exist before the first download for that owner, and rename does
    // not create parents.
    if (auto made = create_dirs(fs::path(repo_folder).parent_path().string()); !made) {
        if (had_old) (void)::rename(temps.retired.c_str(), repo_folder.c_str());
        return made;
    }
    if (::rename(staging.c_str(), repo_folder.c_str()) != 0) {
        // Read first, because the rename that restores the old copy can overwrite the system's
        // last error.
        std::string why = last_os_error();
        if (had_old) (void)::rename(temps.retired.c_str(), repo_folder.c_str());
        return bare_error("failed to move the download into place: " + why);
    }
    // The folder now lives under its final name, so there is no staging folder left to clean up.
    // repo_download_into passes this very string as the staging argument, so that parameter is
    // empty from here on.
    temps.staging.clear();
    // Written after the move, so its age counts from the installation and not from the start of
    // the download.
    return touch_file(join_path(repo_folder, kRepoMarker));
}

// Looks two levels below the host folder, at owner and then repository, which is where
// repo_download_into puts the copies. Errors only shorten the sweep: the download that triggered
// it still succeeds.
void prune_expired(const std::string& host_folder, const std::string& keep) {
    std::error_code ec;
    for (fs::directory_iterator owners(host_folder, ec), end; !ec && owners != end; owners.increment(ec)) {
        if (!owners->is_directory(ec)) continue;
        for (fs::directory_iterator repos(owners->path(), ec), rend; !ec && repos != rend; repos.increment(ec)) {
            std::string folder = repos->path().string();
            // The caller already holds the lock of this folder, and trying to lock a std::mutex
            // again from the thread that owns it is undefined behaviour.
            if (folder == keep) continue;
            auto age = marker_age_secs(folder);
            // A folder without a usable marker is left alone, and so is one whose age is exactly
            // the limit.
            if (!age || *age <= kRepoPruneSecs) continue;
            auto lock = repo_lock(folder);
            // Trying instead of waiting is essential: the caller holds its own folder's lock, so
            // two calls that each wanted the other's folder would wait for each other for good.
            std::unique_lock held(*lock, std::try_to_lock);
            if (!held) continue;  // a call is using this copy now
            remove_tree(folder);
        }
        ec.clear();
    }
}

}  // namespace

bool is_repo_segment(std::string_view text) {
    // The text becomes both a folder name and a part of web addresses, so "." and ".." are refused
    // although their characters are allowed. Letters are ASCII only, and the limit counts bytes.
    if (text.empty() || text.size() > kMaxSegment || text == "." || text == "..") return false;
    for (unsigned char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

Result<RepoId> parse_repo_text(std::string_view text) {
    auto refuse = [&] { return invalid_argument("not a GitHub repository: " + std::string(text) + " (use owner/name)"); };
    std::string t = trim_unicode(text);
    while (t.ends_with('/')) t.pop_back();
    std::string web = github_hosts().web_host;
    for (const std::string& prefix : {"https://" + web + "/", "http://" + web + "/", web + "/"}) {
        if (t.starts_with(prefix)) {
            t.erase(0, prefix.size());
            break;
        }
    }
    auto slash = t.find('/');
    if (slash == std::string::npos) return refuse();
    RepoId id;
    id.owner = t.substr(0, slash);
    auto rest = std::string_view(t).substr(slash + 1);
    // Whatever follows the name is ignored, so "o/n/tree/main" also means o/n and its branch is
    // not taken as the ref.
    id.name = std::string(rest.substr(0, rest.find('/')));
    while (id.name.ends_with(".git")) id.name.resize(id.name.size() - 4);
    // Comes after the ".git" ending is removed, so a name that was only ".git" is now empty and is
    // refused.
    if (!is_repo_segment(id.owner) || !is_repo_segment(id.name)) return refuse();
    return id;
}

// Has three outcomes: an error for a bad ref, an empty optional for an absent or blank one, and
// the trimmed text otherwise. Callers must test the result before the optional inside it.
Result<std::optional<std::string>> parse_ref(const std::optional<std::string>& ref) {
    if (!ref) return std::optional<std::string>();
    std::string t = trim_unicode(*ref);
    if (t.empty()) return std::optional<std::string>();
    // Slashes are allowed within a ref, as in "feature/x", but a leading slash or ".." is not,
    // since the text goes into the archive address and the folder name.
    bool ok = t.size() <= kMaxRef && t.find("..") == std::string::npos && !t.starts_with('/');
    for (unsigned char c : t) {
        ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '/');
    }
    if (!ok) return invalid_argument("invalid ref: " + t);
    return std::optional<std::string>(t);
}

// Unpacks into a target folder that must already exist. It stops at the first bad entry and leaves
// what was written so far, so the caller has to discard the folder on failure.
Result<void> extract_tarball(const std::string& archive_path, const std::string& target, std::uint64_t max_unpacked) {
    std::unique_ptr<archive, ReadArchiveFree> in(archive_read_new());
    std::unique_ptr<archive, WriteArchiveFree> out(archive_write_disk_new());
    if (!in || !out) return tar_failed("out of memory");
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    archive_read_support_format_gnutar(in.get());
    // Every name is checked here and then made absolute under the target, so the writer's own
    // guards are the ones that still apply to such names: no "..", no writing through a link.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    // Stays open for the whole extraction, so hard link sources and the final link check are
    // resolved against the same folder.
    UniqueFd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return tar_failed(last_os_error());
    UniqueFd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return tar_failed(last_os_error());
    if (archive_read_open_fd(in.get(), fd.get(), kArchiveBlock) != ARCHIVE_OK) {
        return tar_failed(archive_text(in.get(), "unreadable archive"));
    }
    std::uint64_t unpacked = 0;
    while (true) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // ARCHIVE_WARN still delivers a usable entry, so only worse results end the extraction.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return tar_failed(archive_text(in.get(), "unreadable entry"));
        // An entry without a name becomes an empty text here and is skipped a few steps later.
        std::string raw = utf8_lossy(archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "");
        std::string rel = strip_first_component(raw);
        if (rel.empty()) continue;
        auto parts = safe_components(rel);
        if (!parts || parts->empty()) return tar_failed("archive entry leaves the target: " + raw);
        auto type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        // Tested before the file type, because a hard link can be reported as a regular file.
        if (hardlink != nullptr) {
            auto source = hard_link_source(root.get(), hardlink);
            if (!source) return tar_failed("archive entry links out of the target: " + raw);
            // The stored name is relative to the archive's top folder, which does not exist on
            // disk, so it is replaced by the full path of the resolved source.
            archive_entry_set_hardlink(entry, join_path(target, *source).c_str());
        } else if (type == AE_IFLNK) {
            const char* link = archive_entry_symlink(entry);
            if (link == nullptr || !link_stays_inside(*parts, link)) {
                return tar_failed("archive entry links out of the target: " + raw);
            }
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            continue;  // devices, pipes and sockets have no place in a source tree
        }
        if (type == AE_IFREG && archive_entry_size_is_set(entry)) {
            // A negative size is raised to 0, since the cast would turn it into a huge number. The
            // sum is tested before the entry is written: with a limit of 100, sizes of 60 and 50
            // make 110, and the second file is never created.
            unpacked += static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
            if (unpacked > max_unpacked) {
                return tar_failed("the unpacked repository exceeds " + std::to_string(max_unpacked / kMiB) + " MB");
            }
        }
        archive_entry_set_pathname(entry, join_path(target, rel).c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
            return tar_failed(archive_text(out.get(), "cannot write an entry") + ": " + raw);
        }
        // A hard link shares the contents of its source, so no data is copied for it.
        if (type == AE_IFREG && hardlink == nullptr) {
            const void* buf = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            while (true) {
                // Each block comes with its offset, so holes in a sparse file are carried over as
                // gaps.
                int d = archive_read_data_block(in.get(), &buf, &size, &offset);
                if (d == ARCHIVE_EOF) break;
                if (d != ARCHIVE_OK && d != ARCHIVE_WARN) return tar_failed(archive_text(in.get(), "unreadable data"));
                if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK) {
                    return tar_failed(archive_text(out.get(), "cannot write data"));
                }
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
            return tar_failed(archive_text(out.get(), "cannot finish an entry"));
        }
    }
    // libarchive puts off some folder attributes until the close, so the extraction has not
    // succeeded before this call does. It must also come before the check of the finished tree.
    if (archive_write_close(out.get()) != ARCHIVE_OK) return tar_failed(archive_text(out.get(), "cannot finish"));
    return tree_links_stay_inside(root.get(), target);
}

Result<RepoDownload> repo_download_into(const std::string& app_home, const std::string& repo,
                                        const std::optional<std::string>& git_ref) {
    auto id = parse_repo_text(repo);
    if (!id) return std::move(id).take_error();
    auto ref = parse_ref(git_ref);
    if (!ref) return std::move(ref).take_error();
    // Without a ref, HEAD asks for the default branch. It appears in the address and in the answer
    // but not in the folder name.
    std::string effective_ref = ref->value_or("HEAD");
    GithubHosts hosts = github_hosts();
    std::string host_folder = join_path(join_path(app_home, "repos"), hosts.web_host);
    std::string leaf = id->name;
    if (*ref) {
        std::string suffix = **ref;
        for (char& c : suffix) {
            if (c == '/') c = '_';
        }
        leaf += "@" + suffix;
    }
    std::string repo_folder = join_path(join_path(host_folder, id->owner), leaf);

    auto lock = repo_lock(repo_folder);
    // Held until the function returns, the listing included. temps is declared later and so
    // destroyed earlier, which means its cleanup also runs under this lock.
    std::lock_guard held(*lock);
    // The age must be below the limit; a copy exactly kRepoReuseSecs old is downloaded again. A
    // fresh copy is answered without any network request.
    if (auto age = marker_age_secs(repo_folder); age && *age < kRepoReuseSecs) {
        return list_repo_top_level(repo_folder, id->canonical(), effective_ref, true);
    }
    if (auto size_ok = check_repo_size(*id); !size_ok) return std::move(size_ok).take_error();
    if (auto made = create_dirs(host_folder); !made) {
        return bare_error("failed to create " + display_path(host_folder) + ": " + made.error());
    }

    CallTemps temps;
    {
        // The inner block ends the life of this descriptor before extract_tarball opens the
        // archive again by its path.
        auto file = make_archive_file(host_folder, temps);
        if (!file) return std::move(file).take_error();
        std::string url = hosts.archive_base + "/" + id->owner + "/" + id->name + "/tar.gz/" + effective_ref;
        if (auto got = download_archive(url, file->get()); !got) return std::move(got).take_error();
        if (::fsync(file->get()) != 0) return bare_error(last_os_error());
    }
    // Created under the host folder, like the final place, because rename cannot move a folder to
    // another file system.
    auto staging = make_temp_folder(host_folder, ".staging-");
    if (!staging) return std::move(staging).take_error();
    temps.staging = *staging;
    if (auto unpacked = extract_tarball(temps.archive, temps.staging); !unpacked) return std::move(unpacked).take_error();
    if (auto installed = install(temps.staging, repo_folder, host_folder, temps); !installed) {
        return std::move(installed).take_error();
    }
    // Runs only after the new copy is in place, so a failed download prunes nothing.
    prune_expired(host_folder, repo_folder);
    return list_repo_top_level(repo_folder, id->canonical(), effective_ref, false);
}

}  // namespace vek::net

namespace vek {

// vek:registrar register_repo_download_commands
void register_repo_download_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    table.add_blocking("repo_download", [](const ipc::Args& a) -> ipc::Answer {
        auto repo = a.str("repo");
        auto git_ref = a.opt_str("gitRef");
        // The host attached to the call, if there is one, decides the home folder; otherwise the
        // application's own lookup does.
        auto home = a.call().host ? a.call().host->app_home_dir() : app_home_dir();
        if (!home) {
            // The arguments are judged before the home folder is asked for.
            if (auto id = net::parse_repo_text(repo); !id) return ipc::Answer::error(id.error());
            if (auto ref = net::parse_ref(git_ref); !ref) return ipc::Answer::error(ref.error());
            return ipc::Answer::error(home.error());
        }
        auto got = net::repo_download_into(*home, repo, git_ref);
        if (!got) return ipc::Answer::error(got.error());
        return ipc::Answer::ordered(net::repo_download_json(*got));
    });
}

}  // namespace vek
