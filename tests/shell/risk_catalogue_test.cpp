// The trigger catalogue as literal tables: every program name of the two judges appears
// here as data, so a mistyped name in the catalogue fails a row.
#include <gtest/gtest.h>

#include "shell/risk/trigger_catalogue.h"

using namespace vek::shell;

namespace {

// Feeds command segments to the two judges, check_critical_command and check_escalated_command,
// and compares the finding that comes back with a literal row. The two large tables go through
// expect_findings, which takes either judge, while the smaller tests call a judge or
// is_system_or_home_dir directly. Two tests build their commands from lists of program names and
// compare the list sizes with the catalogue's, so the lists here and there have to grow together.
// The tests share no state and can run in any order.
struct FindingCase {
    std::string segment;
    std::string code;  // empty: no finding
    // Rows that leave this out still assert something: {"su", "runAsAdmin"} passes only if the
    // finding carries an empty parameter map.
    std::map<std::string, std::string> params = {};
};

// The judge's type is deduced, so both functions fit as long as the result tests as a bool and
// points to a code and params. A missing finding ends this helper at that row, but the calling
// test goes on after it; a wrong code or parameter lets the remaining rows run.
template <class Judge>
void expect_findings(Judge judge, const std::vector<FindingCase>& cases) {
    for (const auto& c : cases) {
        auto f = judge(c.segment);
        if (c.code.empty()) {
            // The message reads the code only when there is a finding, so it shows which
            // unexpected code was given.
            EXPECT_FALSE(f) << c.segment << " gave " << (f ? f->code : "");
            continue;
        }
        // Has to be an ASSERT, because the next two checks dereference the finding.
        ASSERT_TRUE(f) << c.segment;
        EXPECT_EQ(f->code, c.code) << c.segment;
        // The maps are compared whole, so an extra parameter fails a row just as a missing one
        // does.
        EXPECT_EQ(f->params, c.params) << c.segment;
    }
}

}  // namespace

// An empty code means only that this judge is silent: "security list-keychains" gives nothing here
// but keychainAccess in the escalated table. Targets are reported in lower case with their quotes
// kept, so "$HOME" comes back as "$home" and "'/etc'" keeps its quotes.
TEST(RiskCatalogue, CriticalPrograms) {
    expect_findings(check_critical_command, {
        {"su", "runAsAdmin"}, {"sudo ls", "runAsAdmin"}, {"doas x", "runAsAdmin"}, {"runas /user:x y", "runAsAdmin"},
        {"pkexec x", "runAsAdmin"},
        {"halt", "shutdownOrReboot"}, {"reboot", "shutdownOrReboot"}, {"shutdown -h now", "shutdownOrReboot"},
        {"poweroff", "shutdownOrReboot"},
        {"mkfs", "formatFilesystem"}, {"mkfs.ext4 /dev/x", "formatFilesystem"}, {"mkfs.vfat x", "formatFilesystem"},
        {"mkf", ""}, {"newfs x", "formatFilesystem"}, {"newfs_hfs x", "formatFilesystem"},
        {"newfs_apfs x", "formatFilesystem"}, {"newfs_msdos x", ""},
        {"fdisk -l", "partitionDisk"}, {"parted x", "partitionDisk"}, {"gpt show", "partitionDisk"},
        {"diskpart", "partitionDisk"},
        {"nvram x", "kernelExtension"}, {"bless x", "kernelExtension"}, {"kmutil x", "kernelExtension"},
        {"kextload x", "kernelExtension"}, {"kextunload x", "kernelExtension"},
        {"spctl --master-disable", "disableGatekeeper"}, {"spctl --global-disable=1", "disableGatekeeper"},
        {"spctl --status", ""},
        {"csrutil disable", "disableSip"}, {"csrutil DISABLE", "disableSip"}, {"csrutil status", ""},
        {"osascript -e 'do shell script \"x\" with Administrator Privileges'", "appleScriptElevation"},
        {"diskutil eraseDisk x", "wipeDisk"}, {"diskutil randomDisk x", "wipeDisk"},
        {"diskutil eraseVolume x", "wipeDisk"}, {"diskutil eraseOptical x", "wipeDisk"},
        {"diskutil securedErase 0 disk2", "wipeDisk"}, {"diskutil secureErase 0 disk2", ""},
        {"diskutil partitionDisk x", "wipeDisk"}, {"diskutil reformat x", "wipeDisk"},
        {"diskutil zeroDisk x", "wipeDisk"}, {"diskutil list", ""},
        {"dd if=x of=/dev/sda", "writeRawDevice"}, {"dd if=x OF=/DEV/sda", "writeRawDevice"}, {"dd if=x of=out", ""},
        {"rm -rf -- /", "recursiveDelete", {{"target", "/"}}},
        {"rm -rf ~/x", ""}, {"rm -r -- /usr/local", ""},
        {"rm -fr '/etc'", "recursiveDelete", {{"target", "'/etc'"}}},
        {"rm -vrf $HOME", "recursiveDelete", {{"target", "$home"}}},
        {"rm --recursive /Volumes/", "recursiveDelete", {{"target", "/volumes/"}}},
        {"rm --recursive=x /", ""}, {"rm -f /", ""}, {"rm -R /*", "recursiveDelete", {{"target", "/*"}}},
        {"chmod 777 /", ""}, {"chmod -R 777 /Users", "recursiveChmod", {{"target", "/users"}}},
        {"chown -hR u ~", "recursiveChmod", {{"target", "~"}}},
        {"chgrp -R g C:\\", "recursiveChmod", {{"target", "c:\\"}}},
        {"rd /s /q C:\\", "deleteSystemDir"}, {"rd /s /q D:\\data", ""}, {"rmdir /s /q C:\\Windows", ""},
        {"del /s/q c:", "deleteSystemDir"}, {"rmdir /q /", ""},
        {"format C:", "formatDrive"}, {"format /fs:ntfs e:/", "formatDrive"}, {"format 1:", ""},
        {"security find-generic-password -w", "exportKeychain"},
        {"security -v find-internet-password", "exportKeychain"}, {"security dump-keychain", "exportKeychain"},
        {"security list-keychains", ""},
        {":(){ :", "forkBomb"}, {": () { :", "forkBomb"}, {"bomb(){ bomb", ""},
        {"", ""}, {"A=1", ""}, {"ls /", ""},
    });
}

TEST(RiskCatalogue, WrappersDoNotHideAdmin) {
    // The prefixes cover an option with a value, upper case, a full path, and wrappers stacked
    // three deep with their own options and assignments, which must be stepped over before sudo is
    // seen.
    for (const char* s : {"sudo -u x ls", "SUDO ls", "/usr/bin/sudo ls", "env A=1 nohup nice -n 5 sudo ls",
                          "command -v sudo", "exec sudo ls"}) {
        auto f = check_critical_command(s);
        ASSERT_TRUE(f) << s;
        EXPECT_EQ(f->code, "runAsAdmin") << s;
    }
    EXPECT_FALSE(check_critical_command("timeout -s KILL 10 sudo ls"));
    EXPECT_EQ(check_escalated_command("timeout -s KILL 10 sudo ls")->code, "killOtherProcess");
}

TEST(RiskCatalogue, SystemOrHomeDirs) {
    for (const char* yes : {"/", "//", "/*", "'/'", "\"/etc/\"", "/System", "/library", "/usr", "/bin", "/sbin", "/etc",
                            "/var", "/private", "/applications", "/users", "/volumes", "/opt", "/dev", "/cores",
                            "/home", "/root", "/boot", "/proc", "/sys", "~", "$home", "$HOME", "${home}", "${HOME}",
                            "c:", "D:\\", "'e:/'", "/etc/*"}) {
        EXPECT_TRUE(is_system_or_home_dir(yes)) << yes;
    }
    // Only the folders themselves count, not what lies below them ("/usr/local", "~/x"). "/etcx"
    // would pass if names were compared as prefixes, and "1:" if any character could be a drive
    // letter.
    for (const char* no : {"/usr/local", "/proc/1", "~/x", "$Home", "1:", "/tmp", "x", "/etcx"}) {
        EXPECT_FALSE(is_system_or_home_dir(no)) << no;
    }
}

// Many programs appear twice, once reading and once changing: "pmset -g" is silent and "pmset
// sleep 0" is systemConfig. For package managers the verb is looked for past the options, so "brew
// -v install x" reports the sub "install". "softwareupdate -l" has no verb and is still a finding,
// with an empty sub, while a bare "brew" is none.
TEST(RiskCatalogue, EscalatingPrograms) {
    expect_findings(check_escalated_command, {
        {"kill 1", "killOtherProcess"}, {"pkill x", "killOtherProcess"}, {"killall x", "killOtherProcess"},
        {"open x", "openApp"}, {"security list-keychains", "keychainAccess"}, {"osascript -e x", "osascript"},
        {"sc stop x", "systemService"}, {"service x start", "systemService"}, {"crontab -l", "systemService"},
        {"launchctl list", "systemService"}, {"systemctl status", "systemService"},
        {"ssh host", "remoteExec"}, {"sftp host", "remoteExec"}, {"ssh", ""},
        {"git push --force-with-lease", "forcePush"}, {"git push -f origin", "forcePush"}, {"git push", ""},
        {"git push --force", "forcePush"}, {"git push --forc", ""}, {"git push --forced", "forcePush"}, {"git -C dir push -f", ""},
        {"git config --global user.name x", "gitGlobalConfig"}, {"git config --system x y", "gitGlobalConfig"},
        {"git config --global=1", ""}, {"git config user.name x", ""},
        {"go install x", "toolchainInstall", {{"program", "go"}}},
        {"gem install x", "toolchainInstall", {{"program", "gem"}}},
        {"cargo install x", "toolchainInstall", {{"program", "cargo"}}}, {"cargo build", ""},
        {"pip install x", "pipOutsideWorkspace"}, {"pip3 uninstall x", "pipOutsideWorkspace"},
        {"pipx install x", "pipOutsideWorkspace"}, {"pip list", ""},
        {"npm i -g x", "globalNodeInstall"}, {"bun add --global x", "globalNodeInstall"},
        {"pnpm global add x", "globalNodeInstall"}, {"yarn global add x", "globalNodeInstall"},
        {"npm global add x", "globalNodeInstall"}, {"npm install x", ""},
        {"defaults write x", "macosDefaults"}, {"defaults delete x", "macosDefaults"},
        {"defaults import x", "macosDefaults"}, {"defaults rename x", "macosDefaults"}, {"defaults read x", ""},
        {"brew -v install x", "systemPackageManager", {{"program", "brew"}, {"sub", "install"}}},
        {"softwareupdate -l", "systemPackageManager", {{"program", "softwareupdate"}, {"sub", ""}}},
        {"brew", ""}, {"brew list", ""}, {"brew --version", ""}, {"apt search x", ""},
        {"pmset -g", ""}, {"pmset sleep 0", "systemConfig"}, {"scutil --dns", ""}, {"scutil --set x", "systemConfig"},
        {"networksetup -listallhardwareports", ""}, {"networksetup -lis", "systemConfig"},
        {"networksetup -getinfo x", ""}, {"mount", ""}, {"mount /dev/x /mnt", "systemConfig"},
        {"umount -l", ""}, {"route -n get default", ""}, {"route add x", "systemConfig"},
        {"ifconfig", ""}, {"ifconfig eth0 down", "systemConfig"}, {"iptables -L", ""}, {"iptables -F flush", "systemConfig"},
        {"diskutil list", ""}, {"diskutil info x", ""}, {"diskutil mount disk2", "systemConfig"},
        {"diskutil secureErase 0 disk2", "systemConfig"},
        {"dscl list", ""}, {"dscl . -create x", "systemConfig"}, {"dseditgroup -o edit x", "systemConfig"},
        {"systemsetup --help", ""}, {"systemsetup -settimezone x", "systemConfig"},
        {"xcode-select --version", ""}, {"xcode-select -s /x", "systemConfig"},
        {"ls", ""}, {"", ""},
    });
    // The table compares codes and parameters only, so the message is checked here. With an empty
    // sub it must end right after the program name, without a trailing space.
    auto f = check_escalated_command("softwareupdate -l");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->message, "Modifies this machine through a system-level package manager: softwareupdate");
}

TEST(RiskCatalogue, EveryPackageManagerWrites) {
    const std::vector<std::string> managers = {"apt",  "apt-get", "yum",   "dnf",    "nvm",    "sdk",
                                               "brew", "port",    "snap",  "asdf",   "choco",  "scoop",
                                               "pacman", "zypper", "winget", "rustup", "softwareupdate"};
    // Ties this list to the catalogue: a manager added there but not here fails on the count, and
    // a name that differs fails in the loop below.
    EXPECT_EQ(managers.size(), catalogue::package_manager_programs().size());
    const std::vector<std::string> read_verbs = {"list",  "ls",     "info",  "show",     "search",    "which",
                                                 "config", "outdated", "deps", "uses",   "home",      "doctor",
                                                 "help",  "cat",    "desc",  "tap-info", "livecheck", "audit"};
    for (const auto& m : managers) {
        auto f = check_escalated_command(m + " install x");
        ASSERT_TRUE(f) << m;
        EXPECT_EQ(f->code, "systemPackageManager");
        EXPECT_EQ(f->message, "Modifies this machine through a system-level package manager: " + m + " install");
        // Runs 17 managers against 18 verbs, 306 commands in all. The trailing x shows that an
        // operand does not turn a reading verb into a change.
        for (const auto& v : read_verbs) EXPECT_FALSE(check_escalated_command(m + " " + v + " x")) << m << " " << v;
        // A flag with no verb after it only prints something, so it must stay silent for each
        // manager.
        for (const char* flag : {"-v", "-h", "--help", "--version"}) EXPECT_FALSE(check_escalated_command(m + " " + flag));
    }
}

TEST(RiskCatalogue, EverySystemConfigProgramChanges) {
    const std::vector<std::string> programs = {"dscl",     "mount",       "umount",      "pmset",  "scutil",
                                               "route",    "ifconfig",    "iptables",    "diskutil",
                                               "dseditgroup", "systemsetup", "networksetup", "xcode-select"};
    EXPECT_EQ(programs.size(), catalogue::system_config_programs().size());
    for (const auto& p : programs) {
        // Without arguments these programs must count as reading, as "mount" does when it lists
        // what is mounted.
        EXPECT_FALSE(check_escalated_command(p)) << p;
        // These arguments match none of the reading forms, so a finding here shows that
        // unrecognised arguments are graded as a change rather than let through.
        auto f = check_escalated_command(p + " -z set");
        ASSERT_TRUE(f) << p;
        EXPECT_EQ(f->code, "systemConfig");
    }
}
