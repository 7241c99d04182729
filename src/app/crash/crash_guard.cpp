/*
 * Turns the death of a web process into a log record and a reload plan, and later hands the log
 * and the view's last scene to the interface. put_blackbox_scene keeps a heartbeat in memory and
 * the scene on disk; handle_web_process_crash works out the heartbeat's age, appends the record
 * and then asks note_crash for the plan. take_crash_scene reads the files back. Heartbeats and
 * crash times last only as long as the guard, while scenes and records stay on disk. Without a
 * logs folder the files are skipped, but heartbeats and plans still work.
 */
#include "app/crash/crash_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"

namespace vek::app {
namespace {

constexpr std::string_view kLogsFolder = "logs";
constexpr unsigned kPrivateFolderMode = 0700;
constexpr unsigned kPrivateFileMode = 0600;
// A log this large has been piling up unread; its head is enough to hand over.
constexpr std::uint64_t kCrashLogReadLimit = 4 * 1024 * 1024;
// put_blackbox_scene stores at most 65536 bytes, so this limit of 262144 leaves room for any scene
// it wrote.
constexpr std::uint64_t kSceneReadLimit = 4 * kBlackboxSceneLimit;
constexpr std::string_view kPoisonedText = "crash guard is unavailable";

// Spelled-out ASCII ranges keep the file names independent of the C locale, unlike isalnum.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

void append_crash_record(const std::string& logs_dir, const CrashRecord& record) {
    if (!create_dirs(logs_dir, kPrivateFolderMode)) return;
    std::string line = json_dump(crash_record_json(record)) + "\n";
    std::string path = join_path(logs_dir, kCrashLogName);
    // O_APPEND puts each record at the current end of the log, and O_NOFOLLOW makes the open fail
    // when the log's name is a symbolic link. The mode counts only when this call creates the
    // file.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode));
    if (!fd.valid()) return;
    (void)write_all(fd.get(), line);  // a failed write is not reported
}

// The log is moved aside before it is read, so a crash recorded meanwhile starts a new log
// instead of being deleted unread.
std::vector<CrashRecord> take_crash_log(const std::string& logs_dir) {
    std::vector<CrashRecord> records;
    std::string path = join_path(logs_dir, kCrashLogName);
    // The temporary sits in the logs folder itself, so the rename below stays within one file
    // system and replaces it in a single step.
    auto aside = TempFile::create_in(logs_dir, kPrivateFileMode);
    if (!aside) return records;
    std::string taken = aside->path();
    if (::rename(path.c_str(), taken.c_str()) != 0) return records;  // no log: the temporary goes away
    auto text = read_regular_file(taken, kCrashLogReadLimit);
    ::unlink(taken.c_str());
    if (!text) return records;
    std::string_view rest = *text;
    while (!rest.empty()) {
        // A last line without a line break is still parsed: substr takes everything up to the end,
        // and rest becomes empty, which stops the loop. Blank or damaged lines yield no record and
        // are skipped.
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (auto record = parse_crash_record(line)) records.push_back(std::move(*record));
    }
    // The log is in append order, so dropping from the front keeps the newest: of 53 records the
    // first 3 go.
    if (records.size() > kCrashRecordsTaken) records.erase(records.begin(), records.end() - kCrashRecordsTaken);
    return records;
}

}  // namespace

OrderedJson crash_record_json(const CrashRecord& record) {
    OrderedJson out;
    out["atMs"] = record.at_ms;
    out["webview"] = record.webview;
    out["kind"] = record.kind;
    if (record.detail) out["detail"] = *record.detail;
    if (record.beat_ago_ms) out["beatAgoMs"] = *record.beat_ago_ms;
    return out;
}

// Parsing without exceptions gives a discarded value for bad JSON, which the object check turns
// away. A negative or fractional atMs also rejects the line, whereas an optional field of the
// wrong type is merely left out of the record.
std::optional<CrashRecord> parse_crash_record(std::string_view line) {
    Json value = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return std::nullopt;
    auto at = value.find("atMs");
    auto webview = value.find("webview");
    auto kind = value.find("kind");
    if (at == value.end() || !at->is_number_unsigned() || webview == value.end() || !webview->is_string() ||
        kind == value.end() || !kind->is_string()) {
        return std::nullopt;
    }
    CrashRecord record{at->get<std::uint64_t>(), webview->get<std::string>(), kind->get<std::string>(), {}, {}};
    if (auto detail = value.find("detail"); detail != value.end() && detail->is_string()) {
        record.detail = detail->get<std::string>();
    }
    if (auto beat = value.find("beatAgoMs"); beat != value.end() && beat->is_number_unsigned()) {
        record.beat_ago_ms = beat->get<std::uint64_t>();
    }
    return record;
}

std::string blackbox_name(std::string_view label) {
    std::string name(label);
    // Works byte by byte, so "main/2" becomes "main_2" and a two-byte UTF-8 letter becomes two
    // underscores. With slashes and dots replaced, a label cannot lead the path out of the logs
    // folder.
    for (char& c : name) {
        if (!is_name_char(c)) c = '_';
    }
    return name;
}

std::string blackbox_path(std::string_view logs_dir, std::string_view label) {
    return join_path(logs_dir, "blackbox-" + blackbox_name(label) + ".json");
}

std::optional<std::string> logs_dir_of(const AppHost& host) {
    auto home = host.app_home_dir();
    if (!home) return std::nullopt;
    return join_path(*home, kLogsFolder);
}

CrashGuard::CrashGuard() : heartbeats_(std::string(kPoisonedText)), crash_times_(std::string(kPoisonedText)) {}

bool CrashGuard::note_heartbeat(std::string_view label, std::uint64_t now_ms) {
    return heartbeats_.with([&](auto& map) { map.insert_or_assign(std::string(label), now_ms); }).ok();
}

// An unknown label and an unusable lock both answer nothing, so the caller cannot tell them apart.
std::optional<std::uint64_t> CrashGuard::last_heartbeat(std::string_view label) {
    auto found = heartbeats_.with([&](auto& map) -> std::optional<std::uint64_t> {
        auto it = map.find(label);
        if (it == map.end()) return std::nullopt;
        return it->second;
    });
    return found ? *found : std::nullopt;
}

// Crashes of one view at 0, 10, 20 and 30 s find 0, 1, 2 and 3 earlier ones: two immediate
// reloads, one after 15000 ms, then the crash page. An earlier crash stops counting once it is
// exactly 60000 ms old.
ReloadPlan CrashGuard::note_crash(std::string_view label, std::uint64_t now_ms) {
    auto recent = crash_times_.with([&](auto& map) -> std::size_t {
        auto& times = map[std::string(label)];
        // A time in the future counts as age 0 and stays.
        std::erase_if(times, [&](std::uint64_t at) { return at < now_ms && now_ms - at >= kCrashWindowMs; });
        std::size_t before = times.size();
        times.push_back(now_ms);
        return before;
    });
    if (!recent) return {};  // an unusable lock: reload at once, nothing recorded
    if (*recent + 1 > kReloadsPerWindow) return {ReloadPlan::Action::ShowCrashPage, 0};
    if (*recent >= 2) return {ReloadPlan::Action::Reload, kSlowReloadDelayMs};
    return {};
}

void CrashGuard::poison_for_test() {
    heartbeats_.poison_for_test();
    crash_times_.poison_for_test();
}

CrashGuard& crash_guard() {
    static CrashGuard guard;
    return guard;
}

ReloadPlan handle_web_process_crash(CrashGuard& guard, std::string_view label, std::string_view kind,
                                    const std::optional<std::string>& detail,
                                    const std::optional<std::string>& logs_dir, std::uint64_t now_ms) {
    std::string line = "[webview-guard] " + std::string(label) + ": " + std::string(kind) + " " + detail.value_or("") + "\n";
    std::fputs(line.c_str(), stderr);
    if (logs_dir) {
        CrashRecord record{now_ms, std::string(label), std::string(kind), detail, {}};
        // A beat at 1000 and a crash at 4500 give 3500. A beat later than now_ms gives 0, because
        // the unsigned subtraction would wrap to a huge number.
        if (auto beat = guard.last_heartbeat(label)) record.beat_ago_ms = *beat > now_ms ? 0 : now_ms - *beat;
        append_crash_record(*logs_dir, record);
    }
    return guard.note_crash(label, now_ms);
}

void put_blackbox_scene(CrashGuard& guard, std::string_view label, std::string_view scene,
                        const std::optional<std::string>& logs_dir, std::uint64_t now_ms) {
    // An oversized scene is dropped before the heartbeat is noted, so it leaves no trace of the
    // view being alive.
    if (scene.size() > kBlackboxSceneLimit) return;
    if (!guard.note_heartbeat(label, now_ms)) return;
    if (!logs_dir || !create_dirs(*logs_dir, kPrivateFolderMode)) return;
    // Through a temporary of its own, so a reader finds the old scene or the new one.
    (void)write_file_atomic(blackbox_path(*logs_dir, label), scene, kPrivateFileMode);
}

// The records cover the crashes of all views, not just this label's, and taking them empties the
// log for the other views too. The scene file is left in place and can be read again.
OrderedJson take_crash_scene(std::string_view label, const std::optional<std::string>& logs_dir) {
    OrderedJson out;
    out["records"] = OrderedJson::array();
    out["blackbox"] = nullptr;
    if (!logs_dir) return out;
    if (auto scene = read_regular_file(blackbox_path(*logs_dir, label), kSceneReadLimit)) {
        out["blackbox"] = utf8_lossy(*scene);
    }
    for (const auto& record : take_crash_log(*logs_dir)) out["records"].push_back(crash_record_json(record));
    return out;
}

}  // namespace vek::app
