// Programs that reach other hosts: what they download (written like any output file), what
// local data they send (escalated: no sandbox holds data once it has left), and programs that
// read stored credentials.
#include <algorithm>
#include <vector>

#include "shell/risk/program_rules_support.h"

namespace vek::shell::rules {
namespace {

// Callers usually end with this. Whatever they recorded in `j` before the call stays there, so
// paths found earlier on the line still count.
void unknown(CommandJudgement& j) { raise(j, Conduct::Unknown); }

// The two pieces join into one sentence, so `what` must start with a verb and leave out the
// subject: "wget" and "sends the contents…" give "wget sends the contents…".
void sends(CommandJudgement& j, std::string_view program, std::string_view what) {
    escalate(j, code::kSendsLocalData, std::string(program) + " " + std::string(what));
}

void reads_credentials(CommandJudgement& j, std::string_view program, std::string_view what) {
    escalate(j, code::kReadsCredentials, std::string(program) + " " + std::string(what));
}

// The value of the short option at letter `letter` of the cluster args[k]: the rest of the word,
// or else the next word (then `k` moves onto it). None when the words end first.
std::optional<ShellWord> short_option_value(Words args, std::size_t& k, std::size_t letter) {
    // `letter` is an index into the word, dash included. In "-ofile" the letter o is at 1, so the
    // value is the text from 2, "file". In "-o" nothing follows it, and the next word is the value
    // even when it starts with a dash.
    const ShellWord& w = args[k];
    if (letter + 1 < w.text.size()) return word_suffix(w, letter + 1);
    // `k` is the caller's loop index, so moving it keeps the value from being judged again as an
    // option or a URL.
    if (k + 1 < args.size()) return args[++k];
    return std::nullopt;
}

// ---- curl ------------------------------------------------------------------------------------

constexpr std::string_view kCurlShortValued = "AbcCdDeEFHKmoPQrtTuUwxXyYz";
// A name listed here takes the next word as its value when it has no '='. A valued option left out
// would have its value judged as a separate word, and its "=value" form would be dropped as well.
constexpr std::string_view kCurlLongValued[] = {
    "--data", "--data-ascii", "--data-binary", "--data-raw", "--data-urlencode", "--json", "--form",
    "--form-string", "--upload-file", "--config", "--output", "--output-dir", "--dump-header", "--cookie",
    "--cookie-jar", "--user-agent", "--header", "--proxy-header", "--request", "--user", "--proxy-user",
    "--proxy", "--max-time", "--connect-timeout", "--retry", "--retry-delay", "--retry-max-time", "--range",
    "--referer", "--cert", "--cert-type", "--key", "--key-type", "--pass", "--cacert", "--capath", "--crlfile",
    "--netrc-file", "--trace", "--trace-ascii", "--stderr", "--libcurl", "--etag-save", "--etag-compare",
    "--hsts", "--alt-svc", "--write-out", "--continue-at", "--limit-rate", "--max-filesize", "--max-redirs",
    "--resolve", "--connect-to", "--interface", "--dns-servers", "--url", "--quote", "--telnet-option",
    "--time-cond", "--speed-limit", "--speed-time", "--local-port", "--oauth2-bearer", "--aws-sigv4",
    "--proto", "--proto-redir", "--proto-default", "--ciphers", "--tls-max", "--tlsv1.3-ciphers", "--pinnedpubkey",
    "--noproxy", "--preproxy", "--socks5", "--socks4", "--socks5-hostname", "--unix-socket",
    "--abstract-unix-socket", "--mail-from", "--mail-rcpt", "--mail-auth", "--expect100-timeout",
    "--happy-eyeballs-timeout-ms", "--keepalive-time", "--parallel-max", "--variable", "--url-query",
    "--create-file-mode", "--ftp-port", "--login-options", "--sasl-authzid", "--service-name", "--ip-tos",
    "--trace-config", "--rate", "--retry-all-errors-delay", "--ech"};

// --data-raw is absent because curl sends its value as written, with no file meaning for a leading
// '@'.
constexpr std::string_view kCurlDataOptions[] = {"-d", "--data", "--data-ascii", "--data-binary",
                                                 "--data-urlencode", "--json"};
// --form-string is absent for the same reason as --data-raw: its value is plain text.
constexpr std::string_view kCurlFormOptions[] = {"-F", "--form"};
constexpr std::string_view kCurlUploadOptions[] = {"-T", "--upload-file"};
constexpr std::string_view kCurlConfigOptions[] = {"-K", "--config"};
constexpr std::string_view kCurlWrites[] = {"-o", "--output", "-D", "--dump-header", "-c", "--cookie-jar",
                                            "--trace", "--trace-ascii", "--stderr", "--libcurl", "--etag-save",
                                            "--hsts", "--alt-svc", "--output-dir"};
constexpr std::string_view kCurlReads[] = {"-E", "--cert", "--key", "--cacert", "--capath", "--crlfile",
                                           "--etag-compare", "--netrc-file"};
// These take no value, so judge_curl looks for the short form inside flag clusters and for the
// long forms by whole name.
constexpr std::string_view kCurlRemoteName[] = {"-O", "--remote-name", "--remote-name-all"};
constexpr std::string_view kCurlNetrc[] = {"-n", "--netrc", "--netrc-optional"};

// A value that names what curl sends: "@file", "@-", "name@file", "name=<file".
void judge_curl_value(CommandJudgement& j, const ShellWord& value, bool form) {
    std::string prefix = literal_prefix(value);
    std::size_t at = std::string::npos;
    if (form) {
        std::size_t eq = prefix.find('=');
        // The bounds test comes first, so "name=" with nothing after it counts as text. For
        // "pic=@a.png", '=' is at 3 and '@' at 4, so `at` is 4 and the file starts at 5.
        if (eq != std::string::npos && eq + 1 < prefix.size() && (prefix[eq + 1] == '@' || prefix[eq + 1] == '<')) {
            at = eq + 1;
        }
    } else if (prefix.starts_with('@')) {
        at = 0;
    } else if (std::size_t p = prefix.find('@'); p != std::string::npos && prefix.find('=') > p) {
        // npos is greater than any index, so a value with no '=' passes too. In "a=b@c" the '=' at
        // 1 comes before the '@' at 3, and the value stays plain text.
        at = p;  // --data-urlencode name@file
    }
    if (at == std::string::npos) {
        // Nothing is recorded here: the sent text is already visible in the command. A value such
        // as "$BODY" may still expand to "@file", so it is escalated instead.
        if (value.literal) return;  // text on the line
        return sends(j, "curl", "sends data only known at run time, which may name a local file");
    }
    ShellWord file = word_suffix(value, at + 1);
    if (form) {
        // ";type=…" and ";filename=…" follow the file name.
        std::size_t semi = file.text.find(';');
        // "a.png;type=image/png" is cut at 5 to leave "a.png". A word that is not fully literal is
        // kept whole.
        if (file.literal && semi != std::string::npos) file = literal_word(file.text.substr(0, semi));
    }
    if (is_word(file, "-")) {
        // There is no path to record for "-"; the flag says that whatever is fed into the command
        // is the data being sent.
        j.reads_stdin_as_data = true;
        return sends(j, "curl", "sends its standard input to a remote host");
    }
    // Both records are needed: the path says which file is read, the escalation says that its
    // contents leave the machine.
    add_path(j, Access::Read, file);
    sends(j, "curl", "sends the contents of a local file to a remote host");
}

// Each pass of the loop reduces one option to a `name` and perhaps a `value`, whether it was
// written long, short or in a cluster, and the tests at the bottom of the loop then work on that
// pair. An early return through unknown() skips the remaining words and the -O record after the
// loop.
void judge_curl(std::string_view, Words args, CommandJudgement& j) {
    bool remote_name = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const ShellWord& w = args[k];
        std::string prefix = literal_prefix(w);
        // A word that might expand to an option could change the meaning of the words after it, so
        // the walk stops here.
        if (could_be_option(w)) return unknown(j);
        // A lone "-" is an operand, not an option.
        if (!prefix.starts_with('-') || prefix == "-") {
            if (prefix.starts_with("file:")) add_path(j, Access::Read, w);  // a local file as a URL
            continue;
        }
        std::string name;
        std::optional<ShellWord> value;
        if (prefix.starts_with("--")) {
            std::size_t eq = prefix.find('=');
            // With no '=' `eq` is npos, and substr then yields the whole word.
            name = prefix.substr(0, eq);
            // In "--out$X" the option's own name is not known. Once an '=' has been seen the name
            // is complete, and only the value may be unknown, as in "--output=$X".
            if (!w.literal && eq == std::string::npos) return unknown(j);
            if (in(kCurlLongValued, name)) {
                if (eq != std::string::npos) {
                    value = word_suffix(w, eq + 1);
                } else if (k + 1 < args.size()) {
                    value = args[++k];
                } else {
                    // The option needs a value but the words have ended.
                    return unknown(j);
                }
            }
        } else {
            // A cluster of flags; a valued letter takes the rest of the word or the next word.
            std::size_t c = 1;
            // For "-sSo out" the loop passes s and S as plain flags and stops at o, index 3. That
            // is the last letter, so "out" becomes the value of "-o".
            for (; c < prefix.size(); ++c) {
                if (kCurlShortValued.find(prefix[c]) != std::string_view::npos) break;
                // The letter is spelled as an option again so that the same tables serve clusters
                // and whole names.
                std::string flag = std::string("-") + prefix[c];
                if (in(kCurlRemoteName, flag)) remote_name = true;
                if (in(kCurlNetrc, flag)) reads_credentials(j, "curl", "sends the password stored for the host in ~/.netrc");
            }
            if (c >= prefix.size()) {
                // The unknown rest of the word could add more letters, including one that takes a
                // value.
                if (!w.literal) return unknown(j);
                continue;
            }
            name = std::string("-") + prefix[c];
            value = short_option_value(args, k, c);
            if (!value) return unknown(j);
        }
        // Only the long spellings can match here. A short name that gets this far is a valued
        // letter, and O and n are not among those.
        if (in(kCurlRemoteName, name)) remote_name = true;
        if (in(kCurlNetrc, name)) reads_credentials(j, "curl", "sends the password stored for the host in ~/.netrc");
        if (!value) continue;
        if (in(kCurlDataOptions, name)) judge_curl_value(j, *value, false);
        if (in(kCurlFormOptions, name)) judge_curl_value(j, *value, true);
        if (in(kCurlUploadOptions, name)) {
            // For -T curl reads standard input for both "-" and ".", so neither is recorded as a
            // path.
            if (is_word(*value, "-") || is_word(*value, ".")) {
                j.reads_stdin_as_data = true;
                sends(j, "curl", "uploads its standard input to a remote host");
            } else {
                add_path(j, Access::Read, *value);
                sends(j, "curl", "uploads a local file to a remote host");
            }
        }
        if (in(kCurlConfigOptions, name)) {
            add_path(j, Access::Read, *value);
            // The config file is recorded as a read, but its contents are not examined, so the
            // command is escalated for what such a file is able to ask for.
            sends(j, "curl", "reads its options from a file, which can send any local file");
        }
        // curl takes a -b value with '=' as the cookie itself and one without as a file name:
        // "a=1" is text, "jar.txt" is a file that is read.
        if ((name == "-b" || name == "--cookie") && literal_prefix(*value).find('=') == std::string::npos) {
            add_path(j, Access::Read, *value);
        }
        // "-" sends the output to standard output, so no file is written.
        if (in(kCurlWrites, name) && !is_word(*value, "-")) add_path(j, Access::Write, *value);
        if (in(kCurlReads, name)) add_path(j, Access::Read, *value);
    }
    // -O names the file after the URL, in the working folder (or --output-dir).
    if (remote_name) add_path(j, Access::Write, literal_word("."));
}

// ---- wget ------------------------------------------------------------------------------------

constexpr std::string_view kWgetShortValued = "OoaPiUeBtTwQlAXDIRHb";
// This list matters only for options written without '='; with one, judge_wget takes the value
// whatever the name is.
constexpr std::string_view kWgetLongValued[] = {
    "--output-document", "--output-file", "--append-output", "--directory-prefix", "--input-file", "--user-agent",
    "--execute", "--base", "--tries", "--timeout", "--wait", "--quota", "--level", "--accept", "--reject",
    "--domains", "--exclude-domains", "--include-directories", "--exclude-directories", "--post-data",
    "--post-file", "--body-data", "--body-file", "--method", "--header", "--user", "--password", "--http-user",
    "--http-password", "--load-cookies", "--save-cookies", "--certificate", "--private-key", "--ca-certificate",
    "--limit-rate", "--referer", "--bind-address", "--dns-timeout", "--connect-timeout", "--read-timeout",
    "--waitretry", "--cut-dirs", "--default-page", "--restrict-file-names", "--config", "--rejected-log",
    "--warc-file", "--backups", "--progress", "--secure-protocol", "--compression"};
constexpr std::string_view kWgetSends[] = {"--post-file", "--body-file"};
// Unlike in curl, -o is wget's log file and -O is the download. Both are written, but only -O
// settles where the download goes.
constexpr std::string_view kWgetWrites[] = {"-O", "--output-document", "-o", "--output-file", "-a",
                                            "--append-output", "--save-cookies", "--rejected-log", "--warc-file"};
constexpr std::string_view kWgetReads[] = {"-i", "--input-file", "--load-cookies", "--certificate", "--private-key",
                                           "--ca-certificate"};
constexpr std::string_view kWgetDirectory[] = {"-P", "--directory-prefix"};

// The words are walked as in judge_curl, with `named_output` and `spider` carried out of the loop
// to decide whether the default download location must be recorded.
void judge_wget(std::string_view, Words args, CommandJudgement& j) {
    bool named_output = false;
    bool spider = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const ShellWord& w = args[k];
        std::string prefix = literal_prefix(w);
        if (could_be_option(w)) return unknown(j);
        if (!prefix.starts_with('-') || prefix == "-") continue;
        std::string name;
        std::optional<ShellWord> value;
        if (prefix.starts_with("--")) {
            std::size_t eq = prefix.find('=');
            name = prefix.substr(0, eq);
            if (eq != std::string::npos) {
                value = word_suffix(w, eq + 1);
            } else if (in(kWgetLongValued, name)) {
                // A valued option as the last word has nothing to take, so the line cannot be read
                // reliably.
                if (k + 1 >= args.size()) return unknown(j);
                value = args[++k];
            } else if (!w.literal) {
                return unknown(j);
            }
            spider = spider || name == "--spider";
        } else {
            // In "-qO-" q takes no value and O is found at 2, so the value is the rest of the
            // word, "-". That sets `named_output` without recording a path, and the default write
            // to the working folder is dropped too.
            std::size_t c = prefix.find_first_of(kWgetShortValued, 1);
            if (c == std::string::npos) {
                if (!w.literal) return unknown(j);
                continue;
            }
            name = std::string("-") + prefix[c];
            value = short_option_value(args, k, c);
            if (!value) return unknown(j);
        }
        // This stands before the test for a missing value and ends the walk, because wgetrc
        // settings can change where output goes and what is sent.
        if (name == "-e" || name == "--execute" || name == "--config") return unknown(j);  // wgetrc commands
        if (!value) continue;
        if (in(kWgetSends, name)) {
            add_path(j, Access::Read, *value);
            sends(j, "wget", "sends the contents of a local file to a remote host");
        }
        if (in(kWgetWrites, name)) {
            if (name == "-O" || name == "--output-document") named_output = true;
            if (!is_word(*value, "-")) add_path(j, Access::Write, *value);
        }
        if (in(kWgetReads, name)) add_path(j, Access::Read, *value);
        if (in(kWgetDirectory, name)) {
            // The chosen folder is recorded itself, so the working folder must not be added after
            // the loop.
            named_output = true;
            add_path(j, Access::Write, *value);
        }
    }
    // Without -O or -P the download is named after the URL in the working folder.
    if (!named_output && !spider) add_path(j, Access::Write, literal_word("."));
}

// ---- copies to and from other hosts ----------------------------------------------------------

// "host:path", "user@host:path", "rsync://…", "scp://…", a configured rclone "remote:path".
bool is_remote(const ShellWord& w) {
    std::string prefix = literal_prefix(w);
    if (prefix.find("://") != std::string::npos) return true;
    std::size_t colon = prefix.find(':');
    // With no colon, or one at the very start, a literal word is local. A word such as "$DEST" may
    // expand to "host:path" and counts as remote, while "./$X" already shows a slash and stays
    // local.
    if (colon == std::string::npos || colon == 0) return !w.literal && prefix.find('/') == std::string::npos;
    // The colon must come before the first slash. "host:/srv" has them at 4 and 5 and is remote;
    // "./a:b" has the slash at 1 and the colon at 3 and is a local file. With no slash at all npos
    // makes the test true, so "host:f" is remote.
    return prefix.find('/') > colon;
}

constexpr std::string_view kRsyncLongValued[] = {
    "--rsh", "--rsync-path", "--exclude", "--include", "--exclude-from", "--include-from", "--files-from",
    "--filter", "--chmod", "--chown", "--usermap", "--groupmap", "--compare-dest", "--copy-dest", "--link-dest",
    "--backup-dir", "--suffix", "--partial-dir", "--temp-dir", "--log-file", "--log-file-format", "--out-format",
    "--password-file", "--bwlimit", "--timeout", "--contimeout", "--port", "--max-size", "--min-size",
    "--max-delete", "--block-size", "--modify-window", "--compress-choice", "--compress-level", "--checksum-choice",
    "--info", "--debug", "--iconv", "--sockopts", "--write-batch", "--only-write-batch", "--read-batch", "--stop-after",
    "--stop-at", "--address", "--remote-option", "--outbuf", "--skip-compress", "--mkpath"};
// Each of these names a program for the copy to start, which judge_copy reports as running code.
constexpr std::string_view kRsyncRuns[] = {"-e", "--rsh", "--rsync-path"};
constexpr std::string_view kScpRuns[] = {"-S"};
constexpr std::string_view kRsyncDeletes[] = {"--delete", "--delete-before", "--delete-during", "--delete-delay",
                                              "--delete-after", "--delete-excluded", "--remove-source-files"};

// scp and rsync: with a remote operand, local data may leave; between local folders, the
// last operand is written like cp's destination.
void judge_copy(std::string_view name, Words args, CommandJudgement& j) {
    const bool rsync = name == "rsync";
    std::string_view short_valued = rsync ? "eBfTM" : "cFiJlLoPSDX";
    // These point into `args` and keep the order of the line, which is what makes the last one the
    // destination.
    std::vector<const ShellWord*> operands;
    bool deletes = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const ShellWord& w = args[k];
        std::string prefix = literal_prefix(w);
        if (could_be_option(w)) return unknown(j);
        if (!prefix.starts_with('-') || prefix == "-") {
            operands.push_back(&w);
            continue;
        }
        std::string option;
        bool takes_next = false;
        if (prefix.starts_with("--")) {
            option = prefix.substr(0, prefix.find('='));
            // In the "--name=value" form the value is inside the word, so nothing more is skipped.
            takes_next = prefix.find('=') == std::string::npos && in(kRsyncLongValued, option);
            if (in(kRsyncDeletes, option)) deletes = true;
        } else {
            std::size_t c = 1;
            while (c < prefix.size() && short_valued.find(prefix[c]) == std::string_view::npos) ++c;
            if (c < prefix.size()) {
                option = std::string("-") + prefix[c];
                // In "-avze ssh" the e is the last letter, so "ssh" is its value and is skipped.
                // In "-essh" the value is the rest of the same word.
                takes_next = c + 1 == w.text.size();
            }
        }
        // The two arrays differ in length and so in type; wrapping both in Names gives the
        // conditional one common type. The walk goes on afterwards, so the paths are still
        // recorded.
        if (in(rsync ? Names(kRsyncRuns) : Names(kScpRuns), option)) raise(j, Conduct::RunsCode);
        // `k` moves only when the option takes the next word, because && stops at a false left
        // side.
        if (takes_next && ++k >= args.size()) return unknown(j);
    }
    if (operands.empty()) return unknown(j);
    bool remote = std::any_of(operands.begin(), operands.end(), [](const ShellWord* w) { return is_remote(*w); });
    if (remote) {
        // The direction is not worked out: "f host:" and "host:f ." are escalated alike.
        sends(j, name, "copies files to or from another host");
        j.reads_stdin_as_data = !rsync;
    }
    // A single operand is a source with no destination, so it must not reach the write record at
    // the end.
    if (operands.size() == 1) {
        if (!is_remote(*operands.front())) add_path(j, Access::Read, *operands.front());  // rsync lists it
        return;
    }
    // Every operand but the last is a source. Writing the bound as k + 1 avoids subtracting from
    // an unsigned size.
    for (std::size_t k = 0; k + 1 < operands.size(); ++k) {
        if (!is_remote(*operands[k])) add_path(j, Access::Read, *operands[k]);
    }
    // With a delete option the destination may lose files that the source does not have, which is
    // more than a plain write.
    if (!is_remote(*operands.back())) add_path(j, deletes ? Access::DeleteTree : Access::Write, *operands.back());
}

// rclone VERB SOURCE [DEST]: remote names carry a colon.
void judge_rclone(std::string_view, Words args, CommandJudgement& j) {
    std::vector<const ShellWord*> operands;
    for (const auto& w : args) {
        if (could_be_option(w)) return unknown(j);
        if (!literal_prefix(w).starts_with('-')) operands.push_back(&w);
    }
    if (operands.empty() || !operands.front()->literal) return unknown(j);
    const std::string& verb = operands.front()->text;
    // The search starts after the verb; the operand list is known not to be empty at this point.
    bool remote = std::any_of(operands.begin() + 1, operands.end(), [](const ShellWord* w) { return is_remote(*w); });
    if (verb == "version" || verb == "help" || verb == "listremotes") return;
    if (remote) return sends(j, "rclone", "copies files to or from a remote storage");
    // Other verbs, and copies with no remote operand, are not modelled, so their effects on local
    // files are left as unknown.
    unknown(j);
}

// Programs whose whole purpose is a connection: what they read goes to the other side.
void judge_connection(std::string_view name, Words, CommandJudgement& j) {
    j.reads_stdin_as_data = true;
    sends(j, name, "opens a network connection and sends what it reads to the other side");
}

void judge_interactive_transfer(std::string_view name, Words, CommandJudgement& j) {
    j.reads_stdin_as_data = true;
    sends(j, name, "transfers files to or from another host");
    // Which files move is decided by the commands given in the session, not by the words judged
    // here, so the result is unknown as well as escalated.
    unknown(j);
}

// ssh runs its command on the other host (the catalogue names that); what it reads goes there.
void judge_ssh(std::string_view, Words args, CommandJudgement& j) {
    if (args.empty()) return;
    // No escalation is made here; only the flag is set, so that whatever is fed to ssh counts as
    // data it reads.
    j.reads_stdin_as_data = true;
}

void judge_ssh_copy_id(std::string_view name, Words, CommandJudgement& j) {
    sends(j, name, "copies a public key of this user to another host and logs in there");
}

void judge_openssl(std::string_view, Words args, CommandJudgement& j) {
    if (args.empty() || !args[0].literal) return unknown(j);
    const std::string& sub = args[0].text;
    if (sub == "version" || sub == "help") return;
    if (sub == "s_client" || sub == "s_server" || sub == "s_time") {
        j.reads_stdin_as_data = true;
        return sends(j, "openssl " + sub, "opens a TLS connection and sends what it reads to the other side");
    }
    // Other subcommands can read and write files or keys through options that are not parsed here.
    unknown(j);
}

// ---- mail ------------------------------------------------------------------------------------

void judge_mailer(std::string_view name, Words args, CommandJudgement& j) {
    j.reads_stdin_as_data = true;
    // The bound keeps args[k + 1] in range; an attachment option as the last word has no file to
    // record.
    for (std::size_t k = 0; k + 1 < args.size(); ++k) {
        if (is_word(args[k], "-a") || is_word(args[k], "-A") || is_word(args[k], "--attach")) {
            add_path(j, Access::Read, args[k + 1]);
        }
    }
    // This applies with or without an attachment, since the message body itself leaves the
    // machine.
    sends(j, name, "sends mail, with what it reads or attaches, to other people");
}

// ---- gh, cloud storage -------------------------------------------------------------------------

bool has_word(Words args, std::initializer_list<std::string_view> texts) {
    // Only the part before '=' is compared, so "--input=body.json" matches "--input" just as the
    // separate form does.
    return std::any_of(args.begin(), args.end(), [&](const ShellWord& w) {
        std::string prefix = literal_prefix(w);
        std::string name = prefix.substr(0, prefix.find('='));
        return std::find(texts.begin(), texts.end(), name) != texts.end();
    });
}

// Returns at most `count` words that do not start with a dash, fewer if the line is shorter. An
// option's separate value is not told apart from a verb: "-R o/r pr view" with a count of 2 gives
// "o/r" and "pr".
std::vector<const ShellWord*> verbs(Words args, std::size_t count) {
    std::vector<const ShellWord*> out;
    for (const auto& w : args) {
        if (out.size() == count) break;
        if (!literal_prefix(w).starts_with('-')) out.push_back(&w);
    }
    return out;
}

// Without `b` only the first word is compared. With it, a line that has just one verb does not
// match.
bool verbs_are(const std::vector<const ShellWord*>& v, std::string_view a, std::string_view b = "") {
    if (v.empty() || !is_word(*v[0], a)) return false;
    return b.empty() || (v.size() > 1 && is_word(*v[1], b));
}

constexpr std::string_view kGhReadVerbs[] = {"list", "view", "status", "diff", "checks", "search", "ls"};

// The order of the tests matters. "auth status" ends in a verb from kGhReadVerbs, so the
// --show-token case has to be caught before the read-only test near the end lets it through.
void judge_gh(std::string_view, Words args, CommandJudgement& j) {
    auto v = verbs(args, 2);
    if (v.empty()) return;
    if (verbs_are(v, "auth", "token") || (verbs_are(v, "auth", "status") && has_word(args, {"-t", "--show-token"}))) {
        return reads_credentials(j, "gh", "prints the GitHub token stored for this user");
    }
    if (verbs_are(v, "gist", "create") || verbs_are(v, "release", "upload") ||
        (verbs_are(v, "release", "create") && v.size() >= 2 && verbs(args, 4).size() > 3)) {
        return sends(j, "gh", "uploads local files to GitHub");
    }
    if (verbs_are(v, "api") && has_word(args, {"-F", "--field", "--input", "-f", "--raw-field"})) {
        return sends(j, "gh", "sends fields or a local file to the GitHub API");
    }
    if ((verbs_are(v, "issue", "create") || verbs_are(v, "pr", "create") || verbs_are(v, "issue", "comment") ||
         verbs_are(v, "pr", "comment")) && has_word(args, {"-F", "--body-file"})) {
        return sends(j, "gh", "posts the contents of a local file to GitHub");
    }
    if (verbs_are(v, "repo", "create") && has_word(args, {"--push", "--source"})) {
        return sends(j, "gh", "pushes a local repository to GitHub");
    }
    if (verbs_are(v, "version") || verbs_are(v, "help") ||
        (v.size() > 1 && v[1]->literal && in(kGhReadVerbs, v[1]->text))) {
        return;
    }
    unknown(j);
}

// Whatever does not start with one of these schemes counts as local in judge_cloud, including a
// source such as "$SRC" whose text is not known.
bool cloud_url(const ShellWord& w) {
    std::string prefix = literal_prefix(w);
    return prefix.starts_with("s3://") || prefix.starts_with("gs://") || prefix.starts_with("az://");
}

// aws s3 cp|sync|mv, gsutil cp|rsync|mv, gcloud storage cp|rsync|mv: a local source and a
// bucket destination send files.
void judge_cloud(std::string_view name, Words args, CommandJudgement& j) {
    std::vector<const ShellWord*> ops;
    for (const auto& w : args) {
        if (!literal_prefix(w).starts_with('-')) ops.push_back(&w);
    }
    // gsutil puts its verb first, as in "gsutil cp"; the others name a service before it, as in
    // "aws s3 cp" or "gcloud storage cp".
    std::size_t verb_at = name == "gsutil" ? 0 : 1;
    if (ops.size() <= verb_at || !ops[verb_at]->literal) return unknown(j);
    const std::string& verb = ops[verb_at]->text;
    if (verb == "cp" || verb == "sync" || verb == "rsync" || verb == "mv") {
        bool local_source = std::any_of(ops.begin() + static_cast<std::ptrdiff_t>(verb_at) + 1, ops.end() - 1,
                                        [](const ShellWord* w) { return !cloud_url(*w); });
        if (ops.size() > verb_at + 2 && local_source && cloud_url(*ops.back())) {
            return sends(j, name, "uploads local files to cloud storage");
        }
    }
    // Downloads, copies between buckets and other verbs all end here.
    unknown(j);
}

// ---- credentials -----------------------------------------------------------------------------

struct CredentialProgram {
    // Also the key under which add_network_programs registers the program, so a new row needs no
    // other change.
    std::string_view name;
    // Follows the name in the reported sentence, so it starts with a verb.
    std::string_view what;
};

constexpr CredentialProgram kCredentialPrograms[] = {
    {"secret-tool", "reads passwords from the desktop's secret store"},
    {"gpg", "uses this user's private keyring"},
    {"gpg2", "uses this user's private keyring"},
    {"ssh-add", "talks to the SSH agent that holds this user's keys"},
    {"pass", "reads passwords from this user's password store"},
    {"gopass", "reads passwords from this user's password store"},
    {"keyctl", "reads keys from the kernel keyring"},
    {"kwallet-query", "reads passwords from the KDE wallet"},
    {"lpass", "reads passwords from LastPass"},
    {"op", "reads secrets from 1Password"},
    {"bw", "reads secrets from Bitwarden"},
    {"vault", "reads secrets from a Vault server"},
    {"security", "reads the system keychain"},
};

// The arguments play no part: any use of a listed program is reported, with the phrase from its
// row.
void judge_credentials(std::string_view name, Words args, CommandJudgement& j) {
    for (const auto& p : kCredentialPrograms) {
        if (p.name == name) return reads_credentials(j, name, p.what);
    }
}

constexpr std::string_view kMailers[] = {"mail", "mailx", "sendmail", "mutt", "msmtp", "neomutt", "s-nail"};
constexpr std::string_view kConnections[] = {"nc", "ncat", "netcat", "socat", "telnet"};
constexpr std::string_view kInteractiveTransfers[] = {"sftp", "ftp", "lftp"};

}  // namespace

// The judges have internal linkage, so this table is how they are reached from outside. Where
// several names share a judge, the name passed to it selects the wording and, in judge_copy and
// judge_cloud, the way the words are read.
void add_network_programs(JudgeTable& table) {
    table["curl"] = judge_curl;
    table["wget"] = judge_wget;
    table["scp"] = judge_copy;
    table["rsync"] = judge_copy;
    table["rclone"] = judge_rclone;
    for (auto name : kConnections) table[name] = judge_connection;
    for (auto name : kInteractiveTransfers) table[name] = judge_interactive_transfer;
    table["ssh"] = judge_ssh;
    table["ssh-copy-id"] = judge_ssh_copy_id;
    table["openssl"] = judge_openssl;
    for (auto name : kMailers) table[name] = judge_mailer;
    table["gh"] = judge_gh;
    for (auto name : {"aws", "gsutil", "gcloud"}) table[name] = judge_cloud;
    for (const auto& p : kCredentialPrograms) table[p.name] = judge_credentials;
}

}  // namespace vek::shell::rules
