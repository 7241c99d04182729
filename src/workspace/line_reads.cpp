/*
 * Cuts a numbered window of lines out of a file and turns it into JSON. read_lines_body checks the
 * path and size, turns offset and limit into a start line and a span, and lets scan_lines stream
 * the open descriptor; numbered then joins the kept lines. A negative offset needs the line count
 * first, so the same descriptor is scanned twice, which works because scan_lines rewinds it. The
 * whole-file limit applies only when neither offset nor limit is given.
 */
#include "workspace/line_reads.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "workspace/file_io.h"
#include "workspace/search_path.h"

namespace vek::workspace {

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::string_view kAnchorMark = "\xE2\x86\x92";  // →

std::string whole_file_limit_text(std::uint64_t size) {
    return "file is " + std::to_string(size) + " bytes, over the " + std::to_string(kWholeFileLimit) +
           "-byte whole-file limit for read_file. Do one of these instead: grep for what you need and read only "
           "that region, or call read_file again with explicit offset/limit (paginated reads are not subject to "
           "this limit). Negative offset reads from the end, e.g. offset=-50 for the last 50 lines.";
}

// Lines [keep_from, keep_to] as raw bytes, and the file's line count.
struct Scan {
    std::uint64_t total = 0;
    std::vector<std::string> kept;
};

// One pass from the start: counts the pieces between line feeds and keeps the wanted ones.
Result<Scan> scan_lines(int fd, std::uint64_t keep_from, std::uint64_t keep_to) {
    if (::lseek(fd, 0, SEEK_SET) < 0) return bare_error(last_os_error());
    Scan scan;
    std::uint64_t line = 1;
    std::string current;
    // True while nothing has been read since the last line feed. It cannot be read off `current`,
    // which is also empty for lines outside the window.
    bool last_piece_empty = true;
    std::string buf(kChunk, '\0');
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return bare_error(last_os_error());
        }
        if (n == 0) break;
        const char* p = buf.data();
        const char* end = p + n;
        while (p < end) {
            const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            const char* stop = lf != nullptr ? lf : end;
            bool wanted = line >= keep_from && line <= keep_to;
            if (wanted) current.append(p, static_cast<std::size_t>(stop - p));
            if (lf == nullptr) {
                // The line goes on in the next chunk. `current` keeps what was read so far, so a
                // line longer than one chunk is still kept in one piece.
                last_piece_empty = last_piece_empty && stop == p;
                break;
            }
            if (wanted) scan.kept.push_back(std::move(current));
            // A moved-from string has no guaranteed content, so it is emptied before the next line
            // is collected.
            current.clear();
            ++line;
            last_piece_empty = true;
            p = lf + 1;
        }
    }
    // The piece after the last line feed is a line unless it is empty and follows one.
    bool drop_last = line >= 2 && last_piece_empty;
    // "a\nb\n" ends with line at 3 and an empty last piece, so the total is 2, the same as for
    // "a\nb". An empty file counts as one empty line.
    scan.total = drop_last ? line - 1 : line;
    if (!drop_last && line >= keep_from && line <= keep_to) scan.kept.push_back(std::move(current));
    return scan;
}

// Positive offsets count from 1 and ignore `total`, so the caller may pass 0 for it. With 100
// lines, -50 gives 100 - 50 + 1 = 51, which leaves exactly 50 lines; reaching back past the first
// line gives 1.
std::uint64_t start_line_for(std::optional<std::int64_t> offset, std::uint64_t total) {
    if (!offset || *offset == 0) return 1;
    if (*offset > 0) return static_cast<std::uint64_t>(*offset);
    std::uint64_t back = static_cast<std::uint64_t>(-(*offset + 1)) + 1;  // |offset| without overflow
    return back >= total ? 1 : total - back + 1;
}

// The result lies between 1 and kMaxWindowLines: a limit of 0 reads one line and 5000 is cut to
// 2000.
std::uint64_t span_for(std::optional<std::uint64_t> limit) {
    if (!limit) return kMaxWindowLines;
    if (*limit == 0) return 1;
    return std::min(*limit, kMaxWindowLines);
}

std::string numbered(const std::vector<std::string>& lines, std::uint64_t first) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::uint64_t number = first + i;
        if (i > 0) out += '\n';
        if (i == 0 || number % kAnchorEvery == 0) {
            out += std::to_string(number);
            out += kAnchorMark;
        }
        // Converted only once the line is complete: a character split between two chunks would be
        // damaged if each part were converted alone.
        out += utf8_lossy(lines[i]);
    }
    return out;
}

}  // namespace

Result<LineWindow> read_lines_body(const std::string& path, std::optional<std::int64_t> offset,
                                   std::optional<std::uint64_t> limit) {
    auto checked = check_search_path(path);
    if (!checked) return std::move(checked).take_error();
    LineWindow w;
    if (auto st = stat_follow(path)) w.bytes = static_cast<std::uint64_t>(st->st_size);
    if (!offset && !limit && w.bytes > kWholeFileLimit) return bare_error(whole_file_limit_text(w.bytes));
    auto fd = open_regular_for_read(path);
    if (!fd) return std::move(fd).take_error();

    std::uint64_t span = span_for(limit);
    std::uint64_t start = 1;
    Scan scan;
    if (offset && *offset < 0) {
        // The range 1 to 0 holds no line, so this pass only counts.
        auto counted = scan_lines(fd->get(), 1, 0);
        if (!counted) return std::move(counted).take_error();
        start = start_line_for(offset, counted->total);
    } else {
        start = start_line_for(offset, 0);
    }
    std::uint64_t requested_end = start + span - 1;
    auto scanned = scan_lines(fd->get(), start, requested_end);
    if (!scanned) return std::move(scanned).take_error();
    scan = std::move(*scanned);

    w.total_lines = scan.total;
    w.start_line = start;
    // A start past the end is no error: the content stays empty and total_lines tells the caller
    // how far the file goes.
    if (start > scan.total) {
        w.end_line = start;
        w.has_more = false;
        return w;
    }
    w.end_line = std::min(requested_end, scan.total);
    w.has_more = requested_end < scan.total;
    w.content = numbered(scan.kept, start);
    return w;
}

OrderedJson line_window_json(const LineWindow& w) {
    OrderedJson j;
    j["content"] = w.content;
    j["startLine"] = w.start_line;
    j["endLine"] = w.end_line;
    j["totalLines"] = w.total_lines;
    j["hasMore"] = w.has_more;
    j["bytes"] = w.bytes;
    return j;
}

}  // namespace vek::workspace
