/*
 * Cuts output lines to a bounded length, stores them in a task entry as a sliding window, and
 * renders a stored line as JSON.
 */
#include "shell/tasks/task_lines.h"

#include "core/text.h"
#include "shell/terminal/unicode.h"

namespace vek::shell {

std::string cut_task_line(std::string_view line) {
    // Bytes bound characters from above: a short line needs no counting.
    if (line.size() <= kTaskLineChars || char_count(line) <= kTaskLineChars) return std::string(line);
    // The mark comes on top of the limit: 2001 characters become 2000 plus the ellipsis.
    return truncate_chars(line, kTaskLineChars) + "\u2026";
}

const TaskLine& append_task_line(TaskEntry& entry, std::string text, std::string_view stream, std::uint64_t at) {
    TaskLine line;
    line.text = std::move(text);
    // Stores a view of a constant, never the caller's, which might not outlive the line.
    line.stream = stream == kStreamStderr ? kStreamStderr : kStreamStdout;
    // Numbered before counting, so the first line is 0 and dropping old lines renumbers nothing.
    line.index = entry.total;
    line.at = at;
    entry.total += 1;
    entry.lines.push_back(std::move(line));
    while (entry.lines.size() > kTaskMaxLines) {
        entry.lines.pop_front();
        entry.dropped += 1;
    }
    return entry.lines.back();
}

Json task_line_json(const TaskLine& line) {
    return Json{{"at", line.at}, {"index", line.index}, {"stream", std::string(line.stream)}, {"text", line.text}};
}

}  // namespace vek::shell
