// The text of a PDF on the public web: downloaded through the bounded reader (32 MiB), checked
// for the PDF signature, written to a private temporary file (mkstemp, 0600, removed on every
// path) and handed to the PDF text helper.
#include "net/web/pdf_fetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "net/web/web_client.h"
#include "workspace/media/pdf_text.h"

namespace vek::net {

namespace {

std::string temp_dir() {
    const char* t = std::getenv("TMPDIR");
    if (t != nullptr && *t != '\0') return t;
    return "/tmp";
}

struct UnlinkOnExit {
    std::string path;
    ~UnlinkOnExit() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

}  // namespace

OrderedJson pdf_text_json(const PdfText& pdf) {
    OrderedJson out;
    out["text"] = pdf.text;
    out["bytes"] = pdf.bytes;
    return out;
}

Result<PdfText> web_fetch_pdf_text(const std::string& url, bool allow_local, const workspace::PdfHelper& helper) {
    auto body = read_limited_response(url, kPdfDownloadCap, kPdfDownloadTimeoutMs, allow_local);
    if (!body) return std::move(body).take_error();
    if (body->size() < 4 || !body->starts_with("%PDF")) return invalid_argument("the response is not a PDF");

    std::string tmpl = join_path(temp_dir(), "vek-agent-pdf-" + std::to_string(::getpid()) + "-XXXXXX.pdf");
    int raw_fd = ::mkostemps(tmpl.data(), 4, O_CLOEXEC);
    if (raw_fd < 0) return bare_error("failed to write a temp file: " + last_os_error());
    UnlinkOnExit remove{tmpl};
    UniqueFd fd(raw_fd);
    if (auto w = write_all(fd.get(), *body); !w) return bare_error("failed to write a temp file: " + w.error());
    fd.reset();
    auto text = workspace::extract_pdf_text(tmpl, helper);
    if (!text) return std::move(text).take_error();
    return PdfText{trim_unicode(*text), body->size()};
}

}  // namespace vek::net

namespace vek {

// vek:registrar register_pdf_fetch_commands
void register_pdf_fetch_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    table.add_blocking("web_fetch_pdf_text", [](const ipc::Args& a) -> ipc::Answer {
        auto url = a.str("url");
        auto got = net::web_fetch_pdf_text(url);
        if (!got) return ipc::Answer::error(got.error());
        return ipc::Answer::ordered(net::pdf_text_json(*got));
    });
}

}  // namespace vek
