// vekctl: runs native commands through the real command table without a window.
//   vekctl [options] call <name> [<args-json>]
//   vekctl [options] run <file|->
// Options: --events <file>, --label <label>, --header <name>:<value>, --body-file <file>.
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/command_registry.h"
#include "app/startup.h"
#include "net/proxy.h"
#include "shell/env/child_env.h"
#include "shell/env/process_lifetime.h"
#include "shell/env/process_tree.h"
#include "core/base64.h"
#include "headless_host.h"

namespace {

using vek::Json;
using vek::ipc::Answer;
using vek::ipc::Call;

struct Options {
    std::string events;
    std::string label = "main";
    std::map<std::string, std::string> headers;
    std::optional<std::string> body_file;
    std::vector<std::string> rest;
};

int usage() {
    std::cerr << "usage: vekctl [--events FILE] [--label LABEL] [--header NAME:VALUE] [--body-file FILE]\n"
                 "              call <name> [<args-json>] | run <file|->\n";
    return 2;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool parse_options(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (a == "--events") {
            auto v = value();
            if (!v) return false;
            o.events = *v;
        } else if (a == "--label") {
            auto v = value();
            if (!v) return false;
            o.label = *v;
        } else if (a == "--header") {
            auto v = value();
            if (!v || v->find(':') == std::string::npos) return false;
            auto colon = v->find(':');
            o.headers[lower(v->substr(0, colon))] = v->substr(colon + 1);
        } else if (a == "--body-file") {
            auto v = value();
            if (!v) return false;
            o.body_file = *v;
        } else {
            o.rest.push_back(a);
        }
    }
    return !o.rest.empty();
}

std::optional<std::string> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int run_one(const vek::CommandSurface& surface, const Options& o, const vek::AppHostPtr& host) {
    Call call;
    call.name = o.rest.at(1);
    call.label = o.label;
    call.headers = o.headers;
    call.host = host;
    if (o.rest.size() > 2) {
        try {
            vek::ipc::set_args_from_text(call, o.rest[2]);
        } catch (const std::exception& e) {
            std::cerr << "vekctl: arguments are not JSON: " << e.what() << "\n";
            return 2;
        }
    }
    if (o.body_file) {
        auto body = read_all(*o.body_file);
        if (!body) {
            std::cerr << "vekctl: cannot read " << *o.body_file << "\n";
            return 2;
        }
        call.body = vek::ipc::Bytes(body->begin(), body->end());
    }
    Answer a = surface.invoke_blocking(std::move(call));
    if (a.is_error()) {
        std::cerr << a.body() << "\n";
        return 1;
    }
    std::cout << a.body();
    if (a.kind() == Answer::Kind::Json) std::cout << "\n";
    return 0;
}

// One output line of `run`. A JSON answer goes in as the body's own text, so its fields keep
// the order the command gave them, exactly as `call` prints it. Error texts may carry bytes
// that are not UTF-8 (paths, programs' messages): they are replaced, never refused.
std::string answer_line(const Answer& a) {
    switch (a.kind()) {
        case Answer::Kind::Error: return vek::json_dump(Json{{"err", a.body()}});
        case Answer::Kind::Bytes:
            return vek::json_dump(Json{{"okBase64", vek::base64_encode(std::string_view(a.body()))}});
        case Answer::Kind::Json: return "{\"ok\":" + a.body() + "}";
    }
    return "null";
}

int run_sequence(const vek::CommandSurface& surface, const Options& o, const vek::AppHostPtr& host) {
    if (o.rest.size() < 2) return usage();
    std::ifstream file;
    std::istream* in = &std::cin;
    if (o.rest[1] != "-") {
        file.open(o.rest[1]);
        if (!file) {
            std::cerr << "vekctl: cannot read " << o.rest[1] << "\n";
            return 2;
        }
        in = &file;
    }
    std::string line;
    while (std::getline(*in, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        Call call;
        call.host = host;
        call.label = o.label;
        try {
            Json spec = Json::parse(line);
            call.name = spec.at("call").get<std::string>();
            if (spec.contains("args")) {
                call.args = std::move(spec["args"]);
                // The line is the arguments' text: a decoder may need what parsing dropped.
                call.args_text = vek::ipc::ArgsText{line, {"args"}};
            }
            if (spec.contains("label")) call.label = spec["label"].get<std::string>();
            if (spec.contains("headers")) {
                for (auto& [k, v] : spec["headers"].items()) call.headers[lower(k)] = v.get<std::string>();
            }
            if (spec.contains("bodyBase64")) {
                auto body = vek::base64_decode(spec["bodyBase64"].get<std::string>());
                if (!body) throw std::runtime_error("bodyBase64 is not valid base64");
                call.body = vek::ipc::Bytes(body->begin(), body->end());
            }
        } catch (const std::exception& e) {
            // The parser's message quotes the line, bad bytes included.
            std::cout << vek::json_dump(Json{{"err", std::string("vekctl: bad input line: ") + e.what()}}) << "\n"
                      << std::flush;
            continue;
        }
        std::cout << answer_line(surface.invoke_blocking(std::move(call))) << "\n" << std::flush;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Calls arrive as long JSON lines (a conversation import is megabytes); the streams kept in
    // step with C stdio read them a character at a time.
    std::ios::sync_with_stdio(false);
    vek::app::keep_freed_memory_for_reuse();
    std::signal(SIGPIPE, SIG_IGN);
    vek::shell::end_child_trees_with_application();
    Options o;
    if (!parse_options(argc, argv, o)) return usage();
    auto host = std::make_shared<vek::ctl::HeadlessHost>(o.events);
    vek::keep_process_app_host(host);
    vek::ctl::receive_desktop_events(host);
    vek::shell::set_effective_proxy_source(&vek::net::effective_proxy_url);
    auto surface = vek::make_command_surface();
    int rc;
    if (o.rest[0] == "call" && o.rest.size() >= 2) {
        rc = run_one(*surface, o, host);
    } else if (o.rest[0] == "run") {
        rc = run_sequence(*surface, o, host);
    } else {
        return usage();
    }
    std::cout.flush();
    // Servers and runs this process started end with it, though _Exit runs no exit handler.
    vek::shell::end_all_process_trees();
    // Detached pool workers may still hold state; leave without running static destructors.
    std::_Exit(rc);
}
