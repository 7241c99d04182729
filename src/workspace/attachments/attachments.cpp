// Attachment uploads. An upload's files are its whole state: chunk files published by rename,
// an assembled file that is renamed to its name only after its digest matched, and the part
// file of the sequential protocol. Nothing is held in memory between calls and no lock is taken.
#include "workspace/attachments/attachments.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <memory>

#include "core/base64.h"
#include "core/digest.h"
#include "core/files.h"
#include "core/native_error.h"
#include "core/paths.h"
#include "core/text.h"

namespace vek::workspace {

namespace {

// Counts UTF-8 bytes after trimming, not characters: 100 two-byte letters pass, 101 make 202 bytes
// and are refused.
constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxUploadIdBytes = 64;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr unsigned kPrivateFolderMode = 0700;
constexpr unsigned kPrivateFileMode = 0600;
// The leading dot keeps upload files apart from finished attachments, since check_attachment_name
// refuses a name that starts with one.
constexpr std::string_view kUploadPrefix = ".upload-";
// Ends both the chunk files, ".upload-<id>.<offset>.part", and the sequential protocol's file,
// ".upload-<id>.part"; parse_chunk_entry has to tell them apart.
constexpr std::string_view kChunkSuffix = ".part";

// Names of the entries of dir (without "." and ".."), or the OS error of opening it.
Result<std::vector<std::string>> list_names(const std::string& dir) {
    DirHandle handle(::opendir(dir.c_str()));
    if (!handle) return bare_error(last_os_error());
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(handle.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    return names;
}

bool forbidden_name_char(char32_t cp) {
    // Control characters here are C0, DEL and the C1 block up to 0x9F. The check needs decoded
    // code points, because in UTF-8 the bytes 0x80 to 0x9F also occur inside ordinary characters.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    return std::u32string_view(U"\"*/:<>?\\|").find(cp) != std::u32string_view::npos;
}

// The code points of valid UTF-8 text, or nothing for invalid bytes.
std::optional<std::u32string> decode_utf8(std::string_view text) {
    // The loop below reads continuation bytes without bounds or form checks, so it depends on this
    // test coming first.
    if (!is_valid_utf8(text)) return std::nullopt;
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The lead byte gives its low bits and each continuation byte adds six. For C3 A9 the
        // length is 2, C3 & 1F is 3, and (3 << 6) | 29 gives E9.
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

NativeError limit_exceeded() {
    return invalid_argument("attachment exceeds the " + std::to_string(kAttachmentLimitMb) + "MB limit");
}

// offset + length, saturating, checked against the limit.
Result<void> check_chunk_end(std::uint64_t offset, std::uint64_t length) {
    // A plain sum could wrap: an offset of UINT64_MAX plus 2 bytes would become 1 and pass the
    // limit. An end of exactly 33,554,432 is accepted.
    std::uint64_t end = offset > UINT64_MAX - length ? UINT64_MAX : offset + length;
    if (end > kAttachmentLimitBytes) return limit_exceeded();
    return {};
}

Result<std::string> decode_chunk(std::string_view data_b64) {
    auto bytes = base64_decode(data_b64);
    if (!bytes) {
        return invalid_argument(
            "failed to decode the attachment chunk: the text is not standard base64 with padding");
    }
    return std::move(*bytes);
}

Result<std::string> ensure_attachments_dir() {
    auto dir = attachments_dir();
    if (!dir) return dir;
    return ensure_private_folder(*dir);
}

// Opens a file of the private folder for writing without following a link at its name.
Result<UniqueFd> open_private(const std::string& path, int flags) {
    // The mode applies only when O_CREAT makes a new file; an existing one keeps its own. Callers
    // choose between truncating and appending through flags, and O_CLOEXEC keeps the descriptor
    // out of executed programs.
    UniqueFd fd(::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode));
    if (!fd.valid()) return bare_error(last_os_error());
    return fd;
}

Result<void> rename_into(const std::string& from, const std::string& to) {
    // Both names lie in the attachments folder, so the rename is one atomic step that replaces an
    // existing file at the target.
    if (::rename(from.c_str(), to.c_str()) != 0) return bare_error(last_os_error());
    return {};
}

// Reads at most max_bytes of a chunk file; a link or a non-regular file is refused.
Result<std::string> read_chunk(const std::string& path, std::uint64_t max_bytes) {
    // O_NONBLOCK keeps the open from hanging on a FIFO put at this name. The type is then checked
    // on the open descriptor, so the file checked is the one read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) return bare_error(last_os_error());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return bare_error(last_os_error());
    if (!S_ISREG(st.st_mode)) return invalid_argument("attachment chunk is not a file: " + display_path(path));
    // The buffer is bounded by the size at this moment as well as by max_bytes, so the result can
    // be shorter than the listing promised; assemble copes with that.
    std::string out(static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, static_cast<std::uint64_t>(st.st_size))), '\0');
    std::size_t have = 0;
    while (have < out.size()) {
        ssize_t n = ::read(fd.get(), out.data() + have, out.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return bare_error(last_os_error());
        // End of file before the buffer is full means the file shrank after fstat; the resize
        // below drops the unread tail.
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    out.resize(have);
    return out;
}

// Deletes upload files of any upload left untouched for a day.
void remove_stale_uploads(const std::string& dir) {
    // Best effort: failures are ignored so that cleaning cannot stop a commit. The prefix also
    // covers ".tmp", ".assembled" and sequential part files.
    auto names = list_names(dir);
    if (!names) return;
    std::time_t cutoff = std::time(nullptr) - kSecondsPerDay;
    for (const auto& name : *names) {
        if (!std::string_view(name).starts_with(kUploadPrefix)) continue;
        std::string path = join_path(dir, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        // Age is judged per file, so an old chunk goes even if its upload has newer ones. The
        // commit lists chunks after this, and so reports that range as missing.
        if (st.st_mtim.tv_sec < cutoff) ::unlink(path.c_str());
    }
}

// Removes the assembled file on every way out of a commit except the rename into place, so a
// failure (a chunk that cannot be read, a full disk) leaves no empty or partial file behind.
class AssembledFile {
public:
    explicit AssembledFile(std::string path) : path_(std::move(path)) {}
    ~AssembledFile() {
        // An empty path means the file was handed over and there is nothing to remove.
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    // A copy would unlink the same path a second time, perhaps after the original was told to keep
    // it.
    AssembledFile(const AssembledFile&) = delete;
    AssembledFile& operator=(const AssembledFile&) = delete;
    const std::string& path() const { return path_; }
    // Call this only after the rename has succeeded; before that, a failure would leave the
    // assembled file behind.
    void kept() { path_.clear(); }

private:
    std::string path_;
};

// The closing dot separates ids: ".upload-a." does not match ".upload-ab.0.part". It works because
// check_upload_id allows no dot in an id.
std::string upload_prefix(std::string_view id) { return std::string(kUploadPrefix) + std::string(id) + "."; }

// The chunks of one upload in the folder, by offset.
Result<std::vector<ChunkEntry>> list_chunks(const std::string& dir, std::string_view id) {
    auto names = list_names(dir);
    if (!names) return std::move(names).take_error();
    std::string prefix = upload_prefix(id);
    std::vector<ChunkEntry> chunks;
    for (const auto& name : *names) {
        // Names that are not chunks of this upload are skipped without an error, as are entries
        // that vanished since the listing.
        if (auto chunk = parse_chunk_entry(prefix, dir, name)) chunks.push_back(std::move(*chunk));
    }
    // Both missing_ranges and assemble sweep forward once and need ascending offsets. Equal
    // offsets can occur, as "5" and "05" parse alike, and keep their listing order.
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const ChunkEntry& a, const ChunkEntry& b) { return a.offset < b.offset; });
    return chunks;
}

// The digest covers exactly the first written bytes of the attachment, which never exceed total.
struct Assembly {
    std::string digest;
    std::uint64_t written = 0;  // below total when a chunk shrank after the listing
};

// Writes the bytes of the chunks below total, each byte once, into fd and digests them.
Result<Assembly> assemble(int fd, const std::vector<ChunkEntry>& chunks, std::uint64_t total) {
    // cursor is the number of bytes written so far and also the next offset needed. With chunks
    // 0+100 and 80+50 and a total of 120, the second read is capped at 40 bytes, its first 20 are
    // skipped as already written, and cursor ends at 120. A total of 0 reads nothing and gives the
    // digest of empty input.
    Sha256Stream digest;
    std::uint64_t cursor = 0;
    for (const auto& chunk : chunks) {
        if (cursor >= total) break;
        if (chunk.offset > cursor) break;  // a chunk shorter than listed left a gap
        if (chunk.offset + chunk.size <= cursor) continue;
        // The subtraction cannot wrap: the checks above leave chunk.offset <= cursor < total.
        auto bytes = read_chunk(chunk.path, std::min(chunk.size, total - chunk.offset));
        if (!bytes) return std::move(bytes).take_error();
        std::uint64_t end = bytes->size();
        // Repeats the overlap test with the length really read. If the chunk shrank to end at or
        // before cursor, the view below would get a wrong start and length.
        if (chunk.offset + end <= cursor) continue;
        std::string_view fresh(bytes->data() + (cursor - chunk.offset), static_cast<std::size_t>(chunk.offset + end - cursor));
        if (auto wrote = write_all(fd, fresh); !wrote) return std::move(wrote).take_error();
        // The digest takes the same view that was written, so overlapping bytes are counted once
        // in both.
        digest.update(fresh);
        cursor = chunk.offset + end;
    }
    return Assembly{digest.finish_hex(), cursor};
}

bool digest_matches(std::string_view computed, std::string_view given) {
    // The given digest may have surrounding blanks and uppercase hex. The computed one is compared
    // as it stands, so it must already be lowercase.
    std::string wanted = trim_unicode(given);
    return wanted.size() == computed.size() && to_lower_ascii(wanted) == computed;
}

}  // namespace

Result<std::string> check_attachment_name(std::string_view name) {
    auto refuse = [&] { return invalid_argument("invalid attachment file name: " + std::string(name)); };
    // Callers must use the returned name, not the one received, since all checks apply to the
    // trimmed text.
    std::string trimmed = trim_unicode(name);
    // The empty test has to precede front(), which is undefined on an empty string.
    if (trimmed.empty() || trimmed.size() > kMaxNameBytes || trimmed.front() == '.') return refuse();
    // Two dots are refused anywhere, so "a..b.txt" fails as well as "..".
    if (trimmed.find("..") != std::string::npos) return refuse();
    auto points = decode_utf8(trimmed);
    if (!points) return refuse();
    for (char32_t cp : *points) {
        if (forbidden_name_char(cp)) return refuse();
    }
    return trimmed;
}

Result<std::string> check_upload_id(std::string_view id) {
    std::string trimmed = trim_unicode(id);
    bool ok = !trimmed.empty() && trimmed.size() <= kMaxUploadIdBytes &&
              std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
                  // The id becomes part of file names, and the absence of "/" and "." keeps it one
                  // component with clear borders. Explicit ranges do not depend on the locale.
                  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
              });
    if (!ok) return invalid_argument("invalid upload id: " + std::string(id));
    return trimmed;
}

Result<std::string> attachments_dir() {
    auto home = app_home_dir();
    if (!home) return home;
    return join_path(*home, "attachments");
}

Result<std::string> ensure_private_folder(const std::string& path) {
    if (auto made = create_dirs(path, kPrivateFolderMode); !made) return std::move(made).take_error();
    // A folder left by an older build may be open to others; ours holds private files.
    struct stat st {};
    // lstat looks at the entry itself, so a link is left alone, as is a folder of another user. A
    // mode of 0755 has 055 set for others and is tightened; 0700 gives 0 and needs no change.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0) {
        ::chmod(path.c_str(), kPrivateFolderMode);
    }
    return path;
}

void purge_entries_older_than(const std::string& dir, std::uint64_t days) {
    auto names = list_names(dir);
    if (!names) return;
    std::time_t now = std::time(nullptr);
    // Stops a huge day count from overflowing the multiplication below or putting the cutoff
    // before 1970; nothing could be that old, so nothing is deleted.
    if (days > static_cast<std::uint64_t>(now) / kSecondsPerDay) return;
    // For 30 days the cutoff lies 2,592,000 seconds back. A file modified exactly at the cutoff
    // stays, because the test below is strict.
    std::time_t cutoff = now - static_cast<std::time_t>(days) * kSecondsPerDay;
    for (const auto& name : *names) {
        std::string path = join_path(dir, name);
        struct stat st {};
        // A link is judged by its own time and unlinked itself, never its target. Unfinished
        // upload files in the folder are subject to this purge too.
        if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        if (st.st_mtim.tv_sec < cutoff) ::unlink(path.c_str());
    }
}

std::optional<ChunkEntry> parse_chunk_entry(std::string_view prefix, const std::string& dir, std::string_view name) {
    std::string text = utf8_lossy(name);
    std::string_view view = text;
    // At least one character must stand between prefix and suffix. This rejects the sequential
    // file: for id "abc", ".upload-abc.part" has 16 bytes while prefix and suffix take 12 + 5 =
    // 17.
    if (view.size() <= prefix.size() + kChunkSuffix.size()) return std::nullopt;
    // The suffix test also leaves out ".part.tmp" files still being written and the ".assembled"
    // file.
    if (!view.starts_with(prefix) || !view.ends_with(kChunkSuffix)) return std::nullopt;
    std::string_view number = view.substr(prefix.size(), view.size() - prefix.size() - kChunkSuffix.size());
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t offset = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), offset);
    // Digits alone are not enough: a number above UINT64_MAX makes from_chars report an error, and
    // the entry is ignored.
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    // Built from the raw name, not the lossy text, so the path refers to the real directory entry.
    std::string path = join_path(dir, name);
    struct stat st {};
    // The type is not checked here. A link or folder counts with its own size, and read_chunk
    // refuses it when the commit reads it.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return ChunkEntry{offset, static_cast<std::uint64_t>(st.st_size), std::move(path)};
}

void remove_chunk_files(const std::vector<ChunkEntry>& chunks) {
    // Unlink failures are ignored; a chunk left behind falls to remove_stale_uploads in a later
    // commit once it is a day old.
    for (const auto& chunk : chunks) ::unlink(chunk.path.c_str());
}

std::vector<ByteRange> missing_ranges(const std::vector<ChunkEntry>& chunks, std::uint64_t total) {
    std::vector<ByteRange> missing;
    // cursor is the end of the covered part so far. Chunks 0+100 and 150+50 with a total of 300
    // give the ranges 100 to 150 and 200 to 300.
    std::uint64_t cursor = 0;
    for (const auto& chunk : chunks) {
        if (cursor >= total) break;
        // The clamp matters for a chunk that starts past total: with 100 bytes covered, a total of
        // 120 and a chunk at 150, the range is 100 to 120.
        if (chunk.offset > cursor) missing.emplace_back(cursor, std::min(chunk.offset, total));
        // The offset comes from a file name and may be near UINT64_MAX, so the sum saturates
        // instead of wrapping to a small end.
        std::uint64_t end = chunk.offset > UINT64_MAX - chunk.size ? UINT64_MAX : chunk.offset + chunk.size;
        // A chunk lying inside an earlier one must not move the cursor back, or covered bytes
        // would be reported missing.
        cursor = std::max(cursor, end);
    }
    if (cursor < total) missing.emplace_back(cursor, total);
    return missing;
}

OrderedJson commit_result_json(const AttachmentCommitResult& result) {
    OrderedJson out = OrderedJson::object();
    out["path"] = result.path ? OrderedJson(*result.path) : OrderedJson(nullptr);
    OrderedJson missing = OrderedJson::array();
    // Each range becomes a [start, end] pair with end excluded.
    for (auto [start, end] : result.missing) missing.push_back(OrderedJson::array({start, end}));
    out["missing"] = std::move(missing);
    return out;
}

Result<std::uint64_t> attachment_put_body(std::string_view upload_id, std::uint64_t offset, std::string_view data_b64) {
    // Id, encoding and size are all checked before the folder is touched, so a refused chunk
    // leaves nothing on the disk.
    auto id = check_upload_id(upload_id);
    if (!id) return std::move(id).take_error();
    auto bytes = decode_chunk(data_b64);
    if (!bytes) return std::move(bytes).take_error();
    if (auto fits = check_chunk_end(offset, bytes->size()); !fits) return std::move(fits).take_error();
    auto dir = ensure_attachments_dir();
    if (!dir) return std::move(dir).take_error();
    // The decimal offset in the name is the chunk's only record of its position; parse_chunk_entry
    // reads it back. Sending an offset again replaces the earlier chunk.
    std::string name = upload_prefix(*id) + std::to_string(offset) + std::string(kChunkSuffix);
    std::string path = join_path(*dir, name);
    // The name no longer ends in ".part", so a commit running meanwhile does not list the
    // half-written file.
    std::string tmp = path + ".tmp";
    {
        // The inner scope closes the descriptor before the rename publishes the chunk.
        auto fd = open_private(tmp, O_CREAT | O_TRUNC);
        if (!fd) return std::move(fd).take_error();
        if (auto wrote = write_all(fd->get(), *bytes); !wrote) return std::move(wrote).take_error();
    }
    if (auto moved = rename_into(tmp, path); !moved) return std::move(moved).take_error();
    return static_cast<std::uint64_t>(bytes->size());
}

Result<AttachmentCommitResult> attachment_commit_body(std::string_view upload_id, std::string_view filename,
                                                      std::uint64_t total, std::string_view sha256) {
    auto name = check_attachment_name(filename);
    if (!name) return std::move(name).take_error();
    auto id = check_upload_id(upload_id);
    if (!id) return std::move(id).take_error();
    if (total > kAttachmentLimitBytes) return limit_exceeded();
    auto dir = ensure_attachments_dir();
    if (!dir) return std::move(dir).take_error();
    // Both cleanups must precede the listing, or chunks they delete would count as present and
    // fail when read.
    purge_entries_older_than(*dir, kAttachmentKeepDays);
    remove_stale_uploads(*dir);

    auto chunks = list_chunks(*dir, *id);
    if (!chunks) return std::move(chunks).take_error();
    AttachmentCommitResult result;
    result.missing = missing_ranges(*chunks, total);
    // The chunks stay on the disk, so the caller need send only the missing ranges before the next
    // commit.
    if (!result.missing.empty()) return result;

    std::string assembled_path = join_path(*dir, std::string(kUploadPrefix) + *id + ".assembled");
    auto fd = open_private(assembled_path, O_CREAT | O_TRUNC);
    if (!fd) return std::move(fd).take_error();
    // Created only after the open succeeded, so a refused open does not unlink what stands at that
    // name. From here each return before kept() removes the file.
    AssembledFile assembled(assembled_path);
    auto assembly = assemble(fd->get(), *chunks, total);
    if (!assembly) return std::move(assembly).take_error();
    if (assembly->written < total) {
        // A chunk was replaced by a shorter one after the listing: ask for the rest again.
        result.missing = {{assembly->written, total}};
        return result;
    }
    if (!digest_matches(assembly->digest, sha256)) {
        fd->reset();
        // The digest covers the whole attachment and cannot tell which chunk is wrong, so all of
        // them go and the upload starts over.
        remove_chunk_files(*chunks);
        return bare_error("attachment checksum mismatch (got " + assembly->digest + "); upload it again");
    }
    // On the disk before it replaces a file of the same name: old or new content, never a mix.
    if (::fsync(fd->get()) != 0) return bare_error(last_os_error());
    fd->reset();
    std::string final_path = join_path(*dir, *name);
    if (auto moved = rename_into(assembled_path, final_path); !moved) return std::move(moved).take_error();
    assembled.kept();
    // Chunks are removed last: if the sync or the rename fails, they are still there and the
    // commit can be repeated without uploading again.
    remove_chunk_files(*chunks);
    result.path = display_path(final_path);
    return result;
}

Result<std::optional<std::string>> attachment_write_chunk_body(std::string_view upload_id, std::string_view filename,
                                                               std::uint64_t offset, std::string_view data_b64,
                                                               bool is_final) {
    auto name = check_attachment_name(filename);
    if (!name) return std::move(name).take_error();
    auto id = check_upload_id(upload_id);
    if (!id) return std::move(id).take_error();
    auto bytes = decode_chunk(data_b64);
    if (!bytes) return std::move(bytes).take_error();
    if (auto fits = check_chunk_end(offset, bytes->size()); !fits) return std::move(fits).take_error();
    auto dir = ensure_attachments_dir();
    if (!dir) return std::move(dir).take_error();
    // This name has no offset, so the chunked protocol does not take the file for one of its
    // chunks, even under the same id.
    std::string part = join_path(*dir, std::string(kUploadPrefix) + *id + std::string(kChunkSuffix));

    UniqueFd fd;
    // Offset 0 starts or restarts an upload: the truncation discards what an earlier attempt left.
    // The purge therefore runs at the start and not for each chunk.
    if (offset == 0) {
        purge_entries_older_than(*dir, kAttachmentKeepDays);
        auto opened = open_private(part, O_CREAT | O_TRUNC);
        if (!opened) return std::move(opened).take_error();
        fd = std::move(*opened);
    } else {
        struct stat st {};
        // The part file's size is the protocol's only progress record, and a missing file counts
        // as 0. After a first chunk of 1000 bytes, the next offset must be 1000.
        std::uint64_t current = ::stat(part.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        // A gap or a repeated chunk drops the part file, so the caller has to begin again at
        // offset 0.
        if (current != offset) {
            ::unlink(part.c_str());
            return bare_error("attachment chunk out of order (expected offset " + std::to_string(current) + ", got " +
                              std::to_string(offset) + "); retry the upload");
        }
        // Without O_CREAT, a part file that vanished after the size check makes the open fail
        // instead of starting a new file in mid-upload.
        auto opened = open_private(part, O_APPEND);
        if (!opened) return std::move(opened).take_error();
        fd = std::move(*opened);
    }
    if (auto wrote = write_all(fd.get(), *bytes); !wrote) return std::move(wrote).take_error();
    // An empty optional tells the caller that the chunk was stored but the attachment is not
    // finished.
    if (!is_final) return std::optional<std::string>();
    // On the disk before it replaces a file of the same name.
    if (::fsync(fd.get()) != 0) return bare_error(last_os_error());
    fd.reset();
    std::string final_path = join_path(*dir, *name);
    // The rename moves the part file itself, so no upload file remains to be removed.
    if (auto moved = rename_into(part, final_path); !moved) return std::move(moved).take_error();
    return std::optional<std::string>(display_path(final_path));
}

}  // namespace vek::workspace
