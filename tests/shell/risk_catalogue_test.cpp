// The trigger catalogue as literal tables: every program name of the three judges appears
// here as data, so a mistyped name in the catalogue fails a row.
#include <gtest/gtest.h>

#include "shell/risk/trigger_catalogue.h"

using namespace vek::shell;

namespace {

struct FindingCase {
    std::string segment;
    std::string code;  // empty: no finding
    std::map<std::string, std::string> params = {};
};

template <class Judge>
void expect_findings(Judge judge, const std::vector<FindingCase>& cases) {
    for (const auto& c : cases) {
        auto f = judge(c.segment);
        if (c.code.empty()) {
            EXPECT_FALSE(f) << c.segment << " gave " << (f ? f->code : "");
            continue;
        }
        ASSERT_TRUE(f) << c.segment;
        EXPECT_EQ(f->code, c.code) << c.segment;
        EXPECT_EQ(f->params, c.params) << c.segment;
    }
}

}  // namespace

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
    for (const char* no : {"/usr/local", "/proc/1", "~/x", "$Home", "1:", "/tmp", "x", "/etcx"}) {
        EXPECT_FALSE(is_system_or_home_dir(no)) << no;
    }
}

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
    auto f = check_escalated_command("softwareupdate -l");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->message, "Modifies this machine through a system-level package manager: softwareupdate");
}

TEST(RiskCatalogue, EveryPackageManagerWrites) {
    const std::vector<std::string> managers = {"apt",  "apt-get", "yum",   "dnf",    "nvm",    "sdk",
                                               "brew", "port",    "snap",  "asdf",   "choco",  "scoop",
                                               "pacman", "zypper", "winget", "rustup", "softwareupdate"};
    EXPECT_EQ(managers.size(), catalogue::package_manager_programs().size());
    const std::vector<std::string> read_verbs = {"list",  "ls",     "info",  "show",     "search",    "which",
                                                 "config", "outdated", "deps", "uses",   "home",      "doctor",
                                                 "help",  "cat",    "desc",  "tap-info", "livecheck", "audit"};
    for (const auto& m : managers) {
        auto f = check_escalated_command(m + " install x");
        ASSERT_TRUE(f) << m;
        EXPECT_EQ(f->code, "systemPackageManager");
        EXPECT_EQ(f->message, "Modifies this machine through a system-level package manager: " + m + " install");
        for (const auto& v : read_verbs) EXPECT_FALSE(check_escalated_command(m + " " + v + " x")) << m << " " << v;
        for (const char* flag : {"-v", "-h", "--help", "--version"}) EXPECT_FALSE(check_escalated_command(m + " " + flag));
    }
}

TEST(RiskCatalogue, EverySystemConfigProgramChanges) {
    const std::vector<std::string> programs = {"dscl",     "mount",       "umount",      "pmset",  "scutil",
                                               "route",    "ifconfig",    "iptables",    "diskutil",
                                               "dseditgroup", "systemsetup", "networksetup", "xcode-select"};
    EXPECT_EQ(programs.size(), catalogue::system_config_programs().size());
    for (const auto& p : programs) {
        EXPECT_FALSE(check_escalated_command(p)) << p;
        auto f = check_escalated_command(p + " -z set");
        ASSERT_TRUE(f) << p;
        EXPECT_EQ(f->code, "systemConfig");
    }
}

TEST(RiskCatalogue, AlwaysReadOnlyPrograms) {
    const std::vector<std::string> names = {
        "alias", "arch", "basename", "cat", "chcp", "cksum", "cmp", "column", "comm", "cut", "date", "df", "diff",
        "dir", "dirname", "driverquery", "du", "echo", "expr", "false", "file", "findstr", "getconf", "getmac", "grep",
        "groups", "head", "history", "hostname", "id", "ipconfig", "join", "jq", "less", "locale", "ls", "lsof", "man",
        "md5", "md5sum", "more", "netstat", "nl", "nproc", "nslookup", "od", "paste", "printenv", "printf", "ps",
        "pwd", "query", "readlink", "realpath", "rev", "rg", "sed", "seq", "sha1sum", "sha256sum", "shasum", "sleep",
        "sort", "stat", "strings", "sw_vers", "systeminfo", "tail", "tasklist", "test", "top", "tr", "tree", "true",
        "tty", "type", "ulimit", "uname", "uniq", "uptime", "ver", "vm_stat", "vol", "wc", "where", "whereis", "which",
        "whoami", "xxd", "yq", "compare-object", "convert-path", "convertfrom-csv", "convertfrom-json",
        "convertto-csv", "convertto-json", "convertto-string", "format-list", "format-table", "format-wide",
        "get-alias", "get-appxpackage", "get-childitem", "get-ciminstance", "get-clipboard", "get-command",
        "get-computerinfo", "get-content", "get-culture", "get-date", "get-disk", "get-eventlog",
        "get-executionpolicy", "get-filehash", "get-help", "get-host", "get-hotfix", "get-item", "get-itemproperty",
        "get-itempropertyvalue", "get-localuser", "get-location", "get-member", "get-module", "get-netadapter",
        "get-netipaddress", "get-nettcpconnection", "get-package", "get-partition", "get-process", "get-psdrive",
        "get-random", "get-service", "get-timezone", "get-variable", "get-volume", "get-winevent", "get-wmiobject",
        "group-object", "join-path", "measure-object", "out-host", "out-string", "resolve-path", "select-object",
        "select-string", "sort-object", "split-path", "test-path", "write-host", "write-information", "write-output"
    };
    EXPECT_EQ(names.size(), 152u);
    EXPECT_EQ(names.size(), catalogue::always_read_only_programs().size());
    for (const auto& n : names) {
        EXPECT_TRUE(is_read_only_command(n)) << n;
        EXPECT_TRUE(is_read_only_command("/usr/bin/" + n)) << n;
        // Not a prefix match: a longer name is another program.
        EXPECT_FALSE(is_read_only_command(n + "z x")) << n;
    }
}

TEST(RiskCatalogue, ConditionalReadOnly) {
    const std::vector<std::string> git_reads = {"log",      "tag",      "diff",     "grep",      "show",
                                                "blame",    "branch",   "reflog",   "remote",    "status",
                                                "ls-tree",  "cat-file", "describe", "ls-files",  "shortlog",
                                                "ls-remote", "rev-parse", "whatchanged", "for-each-ref"};
    for (const auto& s : git_reads) EXPECT_TRUE(is_read_only_command("git " + s)) << s;
    struct Case {
        std::string segment;
        bool read;
    } cases[] = {
        {"git", false}, {"git commit -m x", false}, {"git -C /x status", false}, {"git checkout x", false},
        {"go version", true}, {"go env", true}, {"go build", false}, {"go", false},
        {"awk '{print $1}' f", true}, {"awk 'BEGIN{system(\"id\")}'", false},
        {"find . -name x", true}, {"find . -delete", false}, {"find . -ok rm", false}, {"find . -fls f", false},
        {"find . -exec rm {} +", false}, {"find . -okdir x", false}, {"find . -fprint f", false},
        {"find . -execdir x", false}, {"find . -fprintf f x", false},
        {"node", false}, {"node -v", true}, {"npm --version", true}, {"pnpm -h", true}, {"cargo version", true},
        {"rustc -V", true}, {"python --help", true}, {"python3 --version", true},
        {"node x.js", false}, {"python3.11 -V", false}, {"python3 -c x", false},
        {"", true}, {"A=1 B=2", true}, {"nohup", true},
        {"rm x", false}, {"cp a b", false}, {"tee x", false}, {"make", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_read_only_command(c.segment), c.read) << c.segment;
}

// Listed programs whose options write files or run programs are not reads.
TEST(RiskCatalogue, ReadOnlyEntriesThatWriteOrRun) {
    struct Case {
        std::string segment;
        bool read;
    } cases[] = {
        // sed: in-place, script files, and the e / w / W commands and flags
        {"sed -n '1,5p' f", true}, {"sed 's/a/b/g' f", true}, {"sed -E -e 's/x/y/' -e '$!N' f", true},
        {"sed 'y/abc/xyz/' f", true}, {"sed '/re/{p;d}' f", true}, {"sed -n '/a/,/b/ p' f", true},
        {"sed 10q f", true}, {"sed = f", true},
        {"sed -i 's/a/b/' f", false}, {"sed -ni p f", false}, {"sed --in-place=.bak p f", false},
        {"sed --in p f", false}, {"sed p f -i", false}, {"sed -f script.sed f", false},
        {"sed '1e id' f", false}, {"sed 'e' f", false}, {"sed 's/x/y/e' f", false}, {"sed 's/x/y/w out' f", false},
        {"sed 'w out' f", false}, {"sed '/x/W out' f", false}, {"sed -e p -e 'w /etc/x' f", false},
        {"sed \"1e id\" f", false}, {"sed '1\\e id' f", false}, {"sed $'1\\x65 id' f", false},
        {"sed \"$S\" f", false}, {"sed 's/a/b/' f\"", false}, {"sed --expression='w x' f", false},
        {"sed 's/a/b' f", false},
        // sort: output files and compressors
        {"sort -u f", true}, {"sort -t o f", true}, {"sort -to f", true}, {"sort -k2 f", true},
        {"sort -o out f", false}, {"sort -uo out f", false}, {"sort --output=out f", false},
        {"sort --out=x f", false}, {"sort --compress-program=sh f", false}, {"sort f '-o' x", false},
        // rg: preprocessors and host-name programs
        {"rg --pre-glob '*.z' x", true}, {"rg -n x", true},
        {"rg --pre ./x y", false}, {"rg --pre=x y", false}, {"rg --hostname-bin=x y", false},
        // awk: system() with or without a blank, code loading, options that read programs or write files
        {"awk -F: -v x=1 '{print $1}' f", true}, {"awk -e '{print}' f", true},
        {"awk 'BEGIN{system (\"id\")}'", false}, {"awk 'BEGIN{system\t(\"id\")}'", false},
        {"awk -f prog.awk f", false}, {"awk '@load \"x\"'", false}, {"awk -l x 1", false},
        {"awk '{print |& \"sh\"}'", false}, {"awk --exec x", false}, {"awk -e 'BEGIN{system(\"x\")}'", false},
        // go
        {"go env GOPATH", true}, {"go env -w GOFLAGS=x", false}, {"go env -u GOFLAGS", false},
        // git: subcommands that create, delete or write files
        {"git branch", true}, {"git branch -a", true}, {"git branch -vv --list 'f*'", true},
        {"git branch --contains HEAD", true}, {"git branch -r", true},
        {"git branch -D x", false}, {"git branch -d x", false}, {"git branch new", false},
        {"git branch -m a b", false}, {"git branch --delete x", false}, {"git branch --del x", false},
        {"git branch -f x y", false}, {"git branch --set-upstream-to=o/x", false},
        {"git tag", true}, {"git tag -l 'v*'", true}, {"git tag --sort=-v:refname", true},
        {"git tag -d v1", false}, {"git tag v2", false}, {"git tag -a v2 -m x", false},
        {"git remote -v", true}, {"git remote show origin", true}, {"git remote get-url origin", true},
        {"git remote add x y", false}, {"git remote set-url x y", false}, {"git remote remove x", false},
        {"git reflog", true}, {"git reflog show", true}, {"git reflog expire --all", false},
        {"git reflog delete x", false},
        {"git diff --stat", true}, {"git diff --output=/etc/x", false}, {"git log --output x", false},
        {"git grep -n x", true}, {"git grep -O x", false}, {"git grep --open-files-in-pager=sh x", false},
        {"git grep -iOvi x", false},
        {"git ls-remote origin", true}, {"git ls-remote --upload-pack=x origin", false},
        {"git ls-remote -u x origin", false},
        {"git \"branch\" -D x", false},
        // find: every -fprint form
        {"find . -fprint0 f", false}, {"find . '-delete'", false}, {"find . -de\\lete", false},
        {"find . \"$A\"", false},
        // date, hostname, alias, history
        {"date +%s", true}, {"date -d yesterday", true}, {"date -s 2020-01-01", false}, {"date --set=x", false},
        {"date -us x", false},
        {"hostname", true}, {"hostname -f", true}, {"hostname evil", false}, {"hostname -F /etc/x", false},
        {"alias", true}, {"alias ll", true}, {"alias ls='rm -rf ~'", false},
        {"history", true}, {"history 5", true}, {"history -c", false}, {"history -w /tmp/x", false},
        // pagers and viewers that run commands or write logs
        {"less f", true}, {"less +!id f", false}, {"less -o log f", false}, {"less --log-file=x f", false},
        {"man ls", true}, {"man -P 'sh -c id' ls", false}, {"man --pager=x ls", false}, {"man -H ls", false},
        // output operands and in-place edits
        {"tree -L 2", true}, {"tree -o out", false}, {"tree -R -H x", false},
        {"yq '.a' f", true}, {"yq -i '.a=1' f", false}, {"yq -s '.k' f", false}, {"yq --split-exp=x f", false},
        {"file x", true}, {"file -C -m magic", false},
        {"xxd f", true}, {"xxd -c 16 f", true}, {"xxd f out", false}, {"xxd -r hex bin", false},
        {"uniq f", true}, {"uniq -f 1 f", true}, {"uniq in out", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_read_only_command(c.segment), c.read) << c.segment;
}
