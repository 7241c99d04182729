/*
 * Answers questions about this build and the machine it runs on, mostly as ordered JSON records.
 * Capabilities, target and service addresses are put together anew on each call. The device record
 * is gathered once per process from system files and the application's home folder, then handed
 * out again from a static. Its parsing helpers take paths, text or the current time as arguments,
 * so they depend on no fixed location.
 */
#include "app/info.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/build_settings.h"
#include "app/siphash.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "shell/sandbox/landlock.h"

namespace vek::app {
namespace {

std::string read_text_or_empty(const std::string& path) {
    auto r = read_regular_file(path, 1 << 20);
    return r ? *r : std::string();
}

// Keeps a failed read apart from an empty file, which read_text_or_empty folds together; callers
// here need the difference to move on to another source.
std::optional<std::string> read_text(const std::string& path) {
    auto r = read_regular_file(path, 1 << 20);
    if (!r) return std::nullopt;
    return *r;
}

// A variable that exists but is empty still counts as set.
bool env_set(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace

OrderedJson platform_capabilities() {
    OrderedJson j;
    j["os"] = "linux";
    j["family"] = "desktop";
    j["canRunPython"] = true;
    j["canRunShell"] = true;
    // Shell runs below the escalated level are confined by Landlock exactly when the kernel
    // offers it; otherwise they run unconfined, and the interface must not claim otherwise.
    j["shellSandboxEnforced"] = shell::sandbox_available();
    j["canSnapshotProcesses"] = true;
    j["canRunBackgroundTasks"] = true;
    j["canPickWorkspaceDir"] = true;
    j["canRevealInFileManager"] = true;
    j["hasTray"] = true;
    j["canAttachFiles"] = true;
    j["hasDisplay"] = env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
    return j;
}

OrderedJson diag_platform() {
    OrderedJson j;
    j["target"] = "linux-" + std::string(kArch);
    j["os_version"] = "";
    return j;
}

OrderedJson get_app_urls() {
    auto env = [](std::string_view id, std::string_view label, std::string base, std::string site) {
        OrderedJson e;
        e["id"] = id;
        e["label"] = label;
        e["base"] = std::move(base);
        e["site"] = std::move(site);
        return e;
    };
    // Production is the one environment whose two addresses both derive from a host name; the
    // local one uses the same origin for base and site, with no "/api".
    std::string prod = "https://" + std::string(kSiteHost);
    OrderedJson j;
    j["envs"] = OrderedJson::array({env("prod", "Production", prod + "/api", prod),
                                    env("dev", "Development", std::string(kDevLanOrigin) + "/api",
                                        std::string(kDevLanOrigin)),
                                    env("local", "Local Go", std::string(kLocalOrigin), std::string(kLocalOrigin))});
    j["defaultEnv"] = "prod";
    j["appVersion"] = kAppVersion;
    return j;
}

// Tries the files in order and hashes the first one that holds more than white space, so the raw
// id is not what gets returned. An unreadable or blank primary falls through to the secondary;
// when neither helps, the answer is an empty string.
std::string machine_id_from_files(const std::string& primary, const std::string& secondary) {
    for (const auto& path : {primary, secondary}) {
        auto text = read_text(path);
        if (!text) continue;
        auto id = trim(*text);
        if (id.empty()) continue;
        std::string fed = id;
        // The extra 0xFF byte is part of the hashed input. Dropping it, or changing the zero keys,
        // would give every machine a different id.
        fed.push_back(static_cast<char>(0xFF));
        // Sixteen zero-padded hexadecimal digits plus the terminating NUL.
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash13(0, 0, fed)));
        return hex;
    }
    return "";
}

std::string os_version_from_release(const std::string& release_text) {
    std::size_t start = 0;
    // Walks line by line; a last line without a newline ends at the end of the text. The key must
    // stand at the very start of a line: PRETTY_NAME="Debian 12" gives Debian 12, and text without
    // such a line gives an empty string.
    while (start <= release_text.size()) {
        auto end = release_text.find('\n', start);
        if (end == std::string::npos) end = release_text.size();
        std::string_view line(release_text.data() + start, end - start);
        if (line.starts_with("PRETTY_NAME=")) {
            line.remove_prefix(12);
            while (!line.empty() && line.front() == '"') line.remove_prefix(1);
            while (!line.empty() && line.back() == '"') line.remove_suffix(1);
            return std::string(line);
        }
        start = end + 1;
    }
    return "";
}

bool product_name_is_vm(const std::string& product_name) {
    static constexpr std::string_view kWords[] = {"virtual",   "vmware", "qemu",       "kvm", "parallels",
                                                  "hyper-v",   "xen",    "virtualbox", "vbox"};
    // The words are lower case, so the name is lowered first and then searched for each as a
    // substring: "VMware7,1" matches "vmware". An empty name, as from an unreadable file, answers
    // false.
    auto lower = to_lower_ascii(product_name);
    for (auto w : kWords) {
        if (lower.find(w) != std::string::npos) return true;
    }
    return false;
}

// Returns the stored first-run time, or stores and returns now when there is no usable one.
// Without a home folder nothing is read or written.
std::int64_t install_ts_from(const std::optional<std::string>& app_home, std::int64_t now) {
    if (!app_home) return now;
    std::string file = join_path(*app_home, ".install_ts");
    if (auto text = read_text(file)) {
        auto t = trim(*text);
        std::size_t digits_from = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
        // Requires at least one digit after an optional sign and nothing else, because strtoll
        // alone would accept "12abc" as 12.
        bool numeric = t.size() > digits_from &&
                       t.find_first_not_of("0123456789", digits_from) == std::string::npos;
        if (numeric) {
            errno = 0;
            char* end = nullptr;
            long long v = std::strtoll(t.c_str(), &end, 10);
            // A value out of range sets errno, and zero or a negative number fails the lower
            // bound; both are then replaced by now, just like text that is not a number.
            if (errno == 0 && v >= 1) return v;
        }
    }
    (void)create_dirs(*app_home, 0777);
    if (FILE* f = std::fopen(file.c_str(), "we")) {
        std::fputs(std::to_string(now).c_str(), f);
        std::fclose(f);
    }
    return now;
}

OrderedJson collect_native_risk(const AppHost& host) {
    static std::once_flag once;
    static OrderedJson facts;
    // Concurrent first callers wait here until the record is complete. Only the call that fills it
    // uses its host, so a different host passed later changes nothing.
    std::call_once(once, [&] {
        OrderedJson j;
        j["machine_id"] = machine_id_from_files("/etc/machine-id", "/var/lib/dbus/machine-id");
        j["platform"] = "linux";
        j["os_version"] = os_version_from_release(read_text_or_empty("/etc/os-release"));
        j["is_vm"] = product_name_is_vm(read_text_or_empty("/sys/class/dmi/id/product_name"));
        auto home = host.app_home_dir();
        j["install_ts"] = install_ts_from(home ? std::optional<std::string>(*home) : std::nullopt, now_secs());
        j["app_version"] = kAppVersion;
        facts = std::move(j);
    });
    return facts;
}

}  // namespace vek::app
