// Programs that act on the machine, the session or services outside this command: power and
// session control (critical), D-Bus, services, daemons and system configuration (escalated),
// with the forms that only show something kept to reading.
#include <algorithm>
#include <vector>

#include "shell/risk/program_rules_support.h"

namespace vek::shell::rules {
namespace {

void unknown(CommandJudgement& j) { raise(j, Conduct::Unknown); }

// The first word that is not an option, and the one after it.
std::vector<const ShellWord*> operands_of(Words args, std::size_t count = 2) {
    // Options are recognised by their dash alone, so the separate value of an option counts as an
    // operand: in "systemctl -t service list-units" the first one is "service". Words that may
    // expand to an option are passed over, which is why callers also ask any_dynamic. The pointers
    // lead into args.
    std::vector<const ShellWord*> out;
    for (const auto& w : args) {
        if (out.size() == count) break;
        if (!literal_prefix(w).starts_with('-') && !could_be_option(w)) out.push_back(&w);
    }
    return out;
}

// False both for no operand and for one whose text is not fixed, so callers handle these two cases
// themselves.
bool first_is(const std::vector<const ShellWord*>& ops, Names verbs) {
    return !ops.empty() && ops[0]->literal && in(verbs, ops[0]->text);
}

bool any_dynamic(Words args) {
    return std::any_of(args.begin(), args.end(), [](const ShellWord& w) { return !w.literal; });
}

// Critical, where system_service and system_config only escalate. A finding leaves the conduct as
// it was, so a judge that cannot tell what will run calls unknown as well.
void powers_off(CommandJudgement& j, std::string_view name) {
    make_critical(j, code::kShutdownOrReboot, std::string(name) + " shuts down, restarts or suspends the machine");
}

void kills_session(CommandJudgement& j, std::string_view name) {
    make_critical(j, code::kKillSession, std::string(name) + " ends the user's session or all of their processes");
}

void system_service(CommandJudgement& j, std::string_view name) {
    escalate(j, code::kSystemService, std::string(name) + " acts on system services outside this command");
}

void system_config(CommandJudgement& j, std::string_view name) {
    escalate(j, code::kSystemConfig, std::string(name) + " changes the machine's configuration");
}

// ---- power and session ---------------------------------------------------------------------------

constexpr std::string_view kSystemctlPower[] = {"poweroff", "reboot", "halt", "suspend", "hibernate", "hybrid-sleep",
                                                "suspend-then-hibernate", "kexec", "soft-reboot", "emergency",
                                                "rescue", "isolate", "default", "exit"};
// Verbs that only report. One found neither here nor in the power list, such as "start" or
// "enable", ends as an escalated finding.
constexpr std::string_view kSystemctlShows[] = {"status", "show", "list-units", "list-unit-files", "list-sockets",
                                                "list-timers", "list-jobs", "list-dependencies", "list-machines",
                                                "list-automounts", "list-paths", "is-active", "is-enabled",
                                                "is-failed", "is-system-running", "cat", "help", "get-default",
                                                "show-environment"};

void judge_systemctl(std::string_view name, Words args, CommandJudgement& j) {
    auto ops = operands_of(args, 1);
    // One word unknown until run time is enough, even after a fixed verb: "systemctl status $X"
    // gets the critical finding and is Unknown.
    if (any_dynamic(args)) {
        powers_off(j, name);  // the verb is only known at run time
        return unknown(j);
    }
    if (first_is(ops, kSystemctlPower)) return powers_off(j, name);
    // A showing form leaves j as it came. Without an operand only a leading "--version" passes; a
    // bare "systemctl" goes on to the escalated finding.
    if (first_is(ops, kSystemctlShows) || (ops.empty() && !args.empty() && is_word(args[0], "--version"))) return;
    system_service(j, name);
}

// The arguments are not read, so a form that only asks for help is critical too.
void judge_power(std::string_view name, Words, CommandJudgement& j) { powers_off(j, name); }

// telinit and init change the run level: 0 and 6 stop or restart the machine.
void judge_init(std::string_view name, Words args, CommandJudgement& j) {
    // A missing level, or one unknown until run time, is taken as the worst case, and telinit is
    // critical whatever its level. "init 3" gets past this test and ends as an escalated finding.
    if (name == "telinit" || args.empty() || !args[0].literal || args[0].text == "0" || args[0].text == "6") {
        return powers_off(j, name);
    }
    if (args[0].text == "--version" || args[0].text == "--help") return;
    system_service(j, name);
}

constexpr std::string_view kLoginctlPower[] = {"poweroff", "reboot", "halt", "suspend", "hibernate", "hybrid-sleep",
                                               "suspend-then-hibernate"};
constexpr std::string_view kLoginctlSession[] = {"terminate-session", "terminate-user", "kill-session", "kill-user",
                                                 "lock-sessions", "terminate-seat"};
constexpr std::string_view kLoginctlShows[] = {"list-sessions", "session-status", "show-session", "list-users",
                                               "user-status", "show-user", "list-seats", "seat-status",
                                               "show-seat", "help"};

void judge_loginctl(std::string_view name, Words args, CommandJudgement& j) {
    auto ops = operands_of(args, 1);
    // The same rule as for systemctl, but the finding is the one for ending a session. Nothing
    // after this test has to ask again whether a word is fixed.
    if (any_dynamic(args)) {
        kills_session(j, name);
        return unknown(j);
    }
    if (first_is(ops, kLoginctlPower)) return powers_off(j, name);
    if (first_is(ops, kLoginctlSession)) return kills_session(j, name);
    // Unlike systemctl, no operand counts as showing here, since a bare "loginctl" lists the
    // sessions.
    if (ops.empty() || first_is(ops, kLoginctlShows)) return;
    system_service(j, name);
}

// D-Bus: calls that name the login manager's power or session methods are critical; every
// other call reaches a service outside the sandbox.
constexpr std::string_view kPowerMethods[] = {"poweroff", "reboot", "halt", "suspend", "hibernate",
                                              "hybridsleep", "suspendthenhibernate", "org.freedesktop.login1"};
// Kept in lower case because judge_dbus lowers each word before it searches for these names.
constexpr std::string_view kSessionMethods[] = {"killsession", "terminatesession", "killuser", "terminateuser"};

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Searches every word for a name inside it, because the bus tools differ in spelling: some take
// one dotted name, others the interface and the method as separate words.
// "org.freedesktop.login1.Manager.TerminateSession" gets both critical findings, as it also holds
// the login manager's name.
void judge_dbus(std::string_view name, Words args, CommandJudgement& j) {
    bool dynamic = false;
    for (const auto& w : args) {
        dynamic = dynamic || !w.literal;
        std::string text = lower(w.text);
        for (auto m : kSessionMethods) {
            if (text.find(m) != std::string::npos) kills_session(j, name);
        }
        for (auto m : kPowerMethods) {
            if (text.find(m) != std::string::npos) powers_off(j, name);
        }
    }
    // A critical finding settles the matter. Without one, a word unknown until run time is treated
    // as a power method, and only a call whose words are all fixed gets the milder finding.
    if (!j.critical.empty()) return;
    if (dynamic) {
        powers_off(j, name);  // the method is only known at run time
        return unknown(j);
    }
    system_service(j, name);
}

// ---- processes -------------------------------------------------------------------------------

// kill [-s SIG | -SIG] PID…: a target of -1 is every process the user may signal.
void judge_kill(std::string_view name, Words args, CommandJudgement& j) {
    // k first passes over the signal so that only targets are left. "-1" can be either: "kill -1
    // 50" skips it as a signal, while "kill -1" alone and "kill -9 -1" reach it as a target.
    std::size_t k = 0;
    if (k < args.size() && (is_word(args[k], "-s") || is_word(args[k], "-n"))) {
        // This may step past the end when the signal is missing; each later use of k tests the
        // size first.
        k += 2;
    } else if (k < args.size() && literal_prefix(args[k]).starts_with('-') && !is_word(args[k], "--") &&
               !is_word(args[k], "-1")) {
        // Takes forms such as "-9" and "-TERM". "--" is left for the step below, and "-1" for the
        // branch that checks whether a target follows.
        ++k;
    } else if (k + 1 < args.size() && is_word(args[k], "-1")) {
        ++k;  // "kill -1 PID": signal 1
    }
    if (k < args.size() && is_word(args[k], "--")) ++k;
    for (; k < args.size(); ++k) {
        // A target such as "$PID" could turn out to be -1 and is treated as if it were. A plain
        // number adds nothing to j.
        if (is_word(args[k], "-1") || could_be_option(args[k])) return kills_session(j, name);
    }
}

constexpr std::string_view kUserOptions[] = {"-u", "-U", "--uid", "--euid", "--user"};

void judge_pkill(std::string_view name, Words args, CommandJudgement& j) {
    for (const auto& w : args) {
        std::string prefix = literal_prefix(w);
        // Cutting at '=' lets "--euid=1000" match the list. The second half finds the letter
        // inside a cluster or before an attached value, as in "-fu1000". Long options are kept out
        // of that search because "--full" has a 'u' as well.
        if (in(kUserOptions, prefix.substr(0, prefix.find('='))) ||
            (prefix.starts_with('-') && !prefix.starts_with("--") && prefix.size() > 2 &&
             (prefix.find('u') != std::string::npos || prefix.find('U') != std::string::npos))) {
            return kills_session(j, name);
        }
        if (is_word(w, "-1")) return kills_session(j, name);
    }
}

void judge_killall5(std::string_view name, Words, CommandJudgement& j) { kills_session(j, name); }

// ---- services, daemons, the desktop ----------------------------------------------------------

void judge_scheduler(std::string_view name, Words args, CommandJudgement& j) {
    // Only "-l" as the sole argument counts as a listing; with a further word, or with none,
    // crontab is escalated.
    if (name == "crontab" && args.size() == 1 && is_word(args[0], "-l")) return;
    if (name == "atq") return;
    system_service(j, name);
}

// Judged by name alone: a listing form such as "docker ps" gets the same finding as one that
// starts a container.
void judge_daemon_client(std::string_view name, Words, CommandJudgement& j) {
    escalate(j, code::kDaemonAccess,
             std::string(name) + " asks a long-running server to act for it; what the server does is not confined");
}

void judge_terminal_server(std::string_view name, Words, CommandJudgement& j) {
    escalate(j, code::kDaemonAccess,
             std::string(name) + " starts or reaches sessions that outlive this command and its sandbox");
}

void open_app(CommandJudgement& j, std::string_view name) {
    escalate(j, code::kOpenApp,
             std::string(name) + " opens a file or address in another application, which the sandbox does not confine");
}

void judge_opener(std::string_view name, Words, CommandJudgement& j) { open_app(j, name); }

constexpr std::string_view kGioReads[] = {"list", "info", "cat", "tree", "help", "version", "mime"};

void judge_gio(std::string_view name, Words args, CommandJudgement& j) {
    auto ops = operands_of(args, 1);
    // A reading verb with a word unknown until run time falls through: "gio cat $F" ends as
    // Unknown, while "gio open $F" is still known to open an application.
    if (first_is(ops, kGioReads) && !any_dynamic(args)) {
        // With a type alone mime shows its handlers; with a handler added it sets the default.
        // "gio mime text/plain" has two operands and reads; a third makes it Unknown. Hence the
        // new count with a limit of 3, as ops holds one at most.
        if (is_word(*ops[0], "mime") && operands_of(args, 3).size() > 2) return unknown(j);
        return;
    }
    if (!ops.empty() && is_word(*ops[0], "open")) return open_app(j, name);
    unknown(j);
}

constexpr std::string_view kMachinectlShells[] = {"shell", "login"};

void judge_machinectl(std::string_view name, Words args, CommandJudgement& j) {
    auto ops = operands_of(args, 1);
    // A word unknown until run time could be one of these verbs, so it gets the same critical
    // finding. The remaining verbs, listings among them, are escalated.
    if (first_is(ops, kMachinectlShells) || any_dynamic(args)) {
        return make_critical(j, code::kRunAsAdmin,
                             std::string(name) + " opens a shell as another user; no sandbox confines what it does");
    }
    system_service(j, name);
}

// ---- system configuration ----------------------------------------------------------------------

constexpr std::string_view kIpObjects[] = {"a", "addr", "address", "l", "link", "r", "ro", "route", "n", "neigh",
                                           "neighbour", "neighbor", "rule", "ru", "maddr", "maddress", "m",
                                           "netconf", "ntable", "tunnel", "tun", "netns", "monitor", "mroute", "-6",
                                           "-4"};
constexpr std::string_view kIpShows[] = {"show", "list", "ls", "lst", "get", "sh", "s", "help"};

void judge_ip(std::string_view name, Words args, CommandJudgement& j) {
    // Settled first, so that the code below can compare each word's text without asking whether it
    // is literal.
    if (any_dynamic(args)) return unknown(j);
    std::size_t k = 0;
    while (k < args.size() && args[k].text.starts_with('-')) {
        const std::string& t = args[k].text;
        bool valued = t == "-n" || t == "-netns" || t == "-f" || t == "-family" || t == "-b" || t == "-batch" ||
                      t == "-rc" || t == "-rcvbuf" || t == "-l" || t == "-loops";
        if (t == "-b" || t == "-batch") return unknown(j);  // commands from a file
        // An option with a separate value takes two words: in "ip -n blue link show" k goes from 0
        // to 2 and lands on "link". It can pass the end when the value is missing, hence the test
        // after the loop.
        k += valued ? 2 : 1;
    }
    if (k >= args.size()) return;
    // ip accepts shortened object names. Only the spellings in the list are known here; another
    // one is Unknown, even if ip would take it.
    if (!in(kIpObjects, args[k].text)) return unknown(j);
    if (args[k].text == "monitor") return;
    // An object without a verb lists, so "ip link" is treated like "ip link show". A verb outside
    // the list, as in "ip link set eth0 up", skips this block and is escalated.
    if (k + 1 >= args.size() || in(kIpShows, args[k + 1].text) || args[k + 1].text.starts_with('-')) {
        // A showing verb is not proof enough: a changing verb anywhere after the object still
        // counts as a change. When the object is the last word the range is empty and none_of is
        // true.
        bool shows_all = std::none_of(args.begin() + static_cast<std::ptrdiff_t>(k) + 1, args.end(),
                                      [](const ShellWord& w) { return w.text == "add" || w.text == "del" || w.text == "set" ||
                                                                      w.text == "flush" || w.text == "change" ||
                                                                      w.text == "replace" || w.text == "delete"; });
        if (shows_all) return;
    }
    system_config(j, name);
}

void judge_sysctl(std::string_view name, Words args, CommandJudgement& j) {
    if (any_dynamic(args)) return unknown(j);
    for (const auto& w : args) {
        // An assignment changes a setting even without "-w", so a '=' in a word is enough:
        // "vm.swappiness=10" is a change, "vm.swappiness" a reading.
        if (w.text == "-w" || w.text == "--write" || w.text == "-p" || w.text == "--load" || w.text == "--system" ||
            w.text.find('=') != std::string::npos) {
            return system_config(j, name);
        }
    }
}

void judge_mount(std::string_view name, Words args, CommandJudgement& j) {
    // True for no arguments, as a bare "mount" lists what is mounted. One word outside these four,
    // such as a device or a word unknown until run time, makes it a change.
    bool lists = std::all_of(args.begin(), args.end(), [](const ShellWord& w) {
        return w.literal && (w.text == "-l" || w.text == "--show-labels" || w.text == "--help" || w.text == "--version");
    });
    if (name == "mount" && lists) return;
    system_config(j, name);
}

// Listing forms only; anything else changes the machine (and needs the administrator).
void judge_net_config(std::string_view name, Words args, CommandJudgement& j) {
    if (any_dynamic(args)) return unknown(j);
    // Every word must be on the program's own list: "iptables -t nat -L" passes, while "iptables
    // -t nat -F" fails at "-F". With no arguments all_of is true for each of these programs.
    bool lists = std::all_of(args.begin(), args.end(), [&](const ShellWord& w) {
        const std::string& t = w.text;
        if (name == "iptables" || name == "ip6tables") {
            return t == "-L" || t == "-S" || t == "--list" || t == "-n" || t == "-v" || t == "--line-numbers" ||
                   t == "-nL" || t == "-vnL" || t == "-nvL" || t == "-t" || t == "filter" || t == "nat" || t == "mangle";
        }
        if (name == "nft") return t == "list" || t == "ruleset" || t == "tables" || t == "-a";
        if (name == "route") return t == "-n" || t == "-e" || t == "-ee" || t == "-v";
        // Interface names cannot be listed in advance, so a word without a dash passes unless it
        // is one of the two that switch an interface.
        if (name == "ifconfig") return t == "-a" || t == "-s" || (!t.starts_with('-') && t != "up" && t != "down");
        return false;
    });
    // For ifconfig a second word may set something. "ifconfig eth0" shows; "ifconfig eth0 mtu
    // 1400" passes the word test and is caught here by its count of three.
    if (lists && !(name == "ifconfig" && args.size() > 1)) return;
    system_config(j, name);
}

// The arguments are not looked at, so a listing form of these programs is escalated like a change.
void judge_module_config(std::string_view name, Words args, CommandJudgement& j) { system_config(j, name); }

// Options that do something other than print the journal; one of them is enough to make the
// command Unknown.
constexpr std::string_view kJournalWrites[] = {"--vacuum-size", "--vacuum-time", "--vacuum-files", "--rotate",
                                               "--flush", "--sync", "--setup-keys", "--relinquish-var",
                                               "--smart-relinquish-var", "--update-catalog", "--new-id128"};
// Options that name where the journal is read from; judge_journalctl reports their values as
// paths.
constexpr std::string_view kJournalFiles[] = {"--file", "-D", "--directory", "-i", "--root", "--image"};

void judge_journalctl(std::string_view, Words args, CommandJudgement& j) {
    for (std::size_t k = 0; k < args.size(); ++k) {
        const ShellWord& w = args[k];
        if (could_be_option(w)) return unknown(j);
        std::string prefix = literal_prefix(w);
        // Without a '=' find gives npos and substr takes the whole prefix. "--vacuum-size=1G" is
        // cut to "--vacuum-size", the form the lists hold.
        std::string option = prefix.substr(0, prefix.find('='));
        if (in(kJournalWrites, option)) return unknown(j);
        if (in(kJournalFiles, option)) {
            if (prefix.find('=') != std::string::npos) {
                add_path(j, Access::Read, word_suffix(w, prefix.find('=') + 1));
            } else if (k + 1 < args.size()) {
                // ++k steps over the path, so the next round does not take it for an option. An
                // option at the very end has no value and adds no path.
                add_path(j, Access::Read, args[++k]);
            }
        }
    }
}

void judge_dmesg(std::string_view, Words args, CommandJudgement& j) {
    for (const auto& w : args) {
        std::string prefix = literal_prefix(w);
        // Short forms are compared whole and long ones by their start, so "--console-off" and
        // "--console-level=3" match too. These clear the kernel's message buffer or change what
        // reaches the console, which is more than reading.
        if (could_be_option(w) || prefix == "-c" || prefix == "-C" || prefix == "-n" || prefix == "-D" ||
            prefix == "-E" || prefix.starts_with("--clear") || prefix.starts_with("--read-clear") ||
            prefix.starts_with("--console")) {
            return unknown(j);
        }
    }
}

constexpr std::string_view kCtlShows[] = {"status", "show", "list", "list-timezones", "timesync-status",
                                          "show-timesync", "help"};

void judge_ctl(std::string_view name, Words args, CommandJudgement& j) {
    auto ops = operands_of(args, 1);
    // No operand shows the current state, as a bare "hostnamectl" does. A word unknown until run
    // time counts as a change here, where other judges answer Unknown.
    if (!any_dynamic(args) && (ops.empty() || first_is(ops, kCtlShows))) return;
    system_config(j, name);
}

constexpr std::string_view kPackageReads[] = {"list", "show", "search", "policy", "depends", "rdepends", "madison",
                                              "showpkg", "info", "help", "-l", "-L", "-s", "-S", "--list",
                                              "--listfiles", "--status", "--search", "--version", "--help",
                                              "changelog", "query", "files"};

// System package managers: the catalogue names their installs; listing forms read.
void judge_package_manager(std::string_view name, Words args, CommandJudgement& j) {
    if (name == "apt-cache" && !any_dynamic(args)) return;
    // Only the first word is compared, so the verb has to come first: "apt list" passes, while
    // "apt -q list" and a bare "apt" are Unknown.
    if (!args.empty() && args[0].literal && in(kPackageReads, args[0].text) && !any_dynamic(args)) return;
    unknown(j);
}

constexpr std::string_view kPowerPrograms[] = {"shutdown", "halt", "reboot", "poweroff"};
constexpr std::string_view kDbusPrograms[] = {"busctl", "dbus-send", "gdbus", "qdbus", "qdbus6", "dbus-launch",
                                              "dbus-run-session"};
constexpr std::string_view kDaemonClients[] = {"docker", "podman", "nerdctl", "kubectl", "lxc", "incus", "virsh",
                                               "docker-compose", "helm", "minikube", "kind", "buildah", "ctr",
                                               "crictl", "flatpak-spawn"};
constexpr std::string_view kOpeners[] = {"xdg-open", "gnome-open", "kde-open", "kde-open5", "kde-open6", "exo-open",
                                         "open", "sensible-browser", "x-www-browser", "www-browser", "gvfs-open"};
constexpr std::string_view kSchedulers[] = {"at", "batch", "atq", "atrm", "crontab"};
constexpr std::string_view kModulePrograms[] = {"modprobe", "insmod", "rmmod", "umount", "swapon", "swapoff",
                                                "ethtool", "brctl", "tc", "iwconfig", "nmcli", "resolvectl",
                                                "update-alternatives", "ufw", "firewall-cmd", "setenforce",
                                                "aa-disable", "aa-complain"};
constexpr std::string_view kNetConfig[] = {"iptables", "ip6tables", "nft", "route", "ifconfig"};
constexpr std::string_view kCtlPrograms[] = {"hostnamectl", "timedatectl", "localectl", "networkctl"};
constexpr std::string_view kPackageManagers[] = {"apt", "apt-get", "apt-cache", "dpkg", "snap", "flatpak", "dnf",
                                                 "yum", "pacman", "zypper", "rpm", "brew"};

}  // namespace

// The table's keys are views, which stay valid because all the names are string literals.
// Assigning through [] replaces an entry already there, so a program named twice, here or by
// another part, gets the judge that was set last.
void add_system_programs(JudgeTable& table) {
    table["systemctl"] = judge_systemctl;
    for (auto name : kPowerPrograms) table[name] = judge_power;
    for (auto name : {"telinit", "init"}) table[name] = judge_init;
    table["loginctl"] = judge_loginctl;
    for (auto name : kDbusPrograms) table[name] = judge_dbus;
    table["kill"] = judge_kill;
    for (auto name : {"pkill", "killall"}) table[name] = judge_pkill;
    table["killall5"] = judge_killall5;
    for (auto name : kSchedulers) table[name] = judge_scheduler;
    for (auto name : kDaemonClients) table[name] = judge_daemon_client;
    for (auto name : {"tmux", "screen", "byobu", "zellij", "dtach", "abduco"}) table[name] = judge_terminal_server;
    for (auto name : kOpeners) table[name] = judge_opener;
    table["gio"] = judge_gio;
    table["machinectl"] = judge_machinectl;
    table["ip"] = judge_ip;
    table["sysctl"] = judge_sysctl;
    table["mount"] = judge_mount;
    for (auto name : kNetConfig) table[name] = judge_net_config;
    for (auto name : kModulePrograms) table[name] = judge_module_config;
    table["journalctl"] = judge_journalctl;
    table["dmesg"] = judge_dmesg;
    for (auto name : kCtlPrograms) table[name] = judge_ctl;
    for (auto name : kPackageManagers) table[name] = judge_package_manager;
}

}  // namespace vek::shell::rules
