#include "workspace/media/pdf_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "shell/env/child_process.h"

namespace vek::workspace {
namespace {

constexpr std::size_t kHeaderRead = 5;
constexpr std::string_view kPdfMagic = "%PDF";
// The helper's exit status when the parser reported an error, with its description on stderr.
constexpr int kHelperParseError = 2;
constexpr std::size_t kMaxErrorBytes = 4096;

// One read of at most five bytes: the header must be at the very start.
Result<void> check_pdf_header(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return bare_error(last_os_error());
    char buf[kHeaderRead];
    ssize_t n;
    do {
        n = ::read(fd.get(), buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return bare_error(last_os_error());
    if (static_cast<std::size_t>(n) < kPdfMagic.size() || std::string_view(buf, kPdfMagic.size()) != kPdfMagic) {
        return invalid_argument("not a valid PDF (missing the %PDF header)");
    }
    return {};
}

std::string helper_error_text(std::string_view err) {
    std::string text = trim(utf8_lossy(err.substr(0, kMaxErrorBytes)));
    if (text.empty()) text = "the document could not be read";
    return "PDF parsing failed: " + text;
}

}  // namespace

std::string pdf_helper_path() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto beside = self.parent_path() / kPdfHelperName;
        if (::access(beside.c_str(), X_OK) == 0) return beside.string();
    }
#ifdef VEK_PDF_TEXT_BUILD_PATH
    return VEK_PDF_TEXT_BUILD_PATH;
#else
    return std::string(kPdfHelperName);
#endif
}

Result<std::string> extract_pdf_text(const std::string& path, const PdfHelper& helper, std::optional<std::size_t> keep_chars) {
    if (auto header = check_pdf_header(path); !header) return std::move(header).take_error();
    shell::ChildSpec spec;
    spec.program = helper.program.empty() ? pdf_helper_path() : helper.program;
    spec.args = {path};
    if (keep_chars) spec.args.push_back(std::to_string(*keep_chars));
    auto run = shell::run_captured_bounded(spec, shell::CaptureLimits{helper.time_limit, helper.max_text_bytes});
    // A hang, a crash, the memory limit or a helper that cannot start: the application
    // goes on and the caller learns only that this document could not be read.
    if (!run) return bare_error(std::string(kPdfCorruptedText));
    bool exited = run->status.kind == shell::ExitKind::Exited;
    if (run->out.size() >= helper.max_text_bytes) {
        // More text than is ever kept: the helper was stopped once the cap was reached, and
        // what came before it stands (the callers cut far shorter).
        std::string kept = run->out.substr(0, utf8_floor_boundary(run->out, helper.max_text_bytes));
        return utf8_lossy(kept);
    }
    if (exited && run->status.code == 0) return utf8_lossy(run->out);
    if (exited && run->status.code == kHelperParseError) return bare_error(helper_error_text(run->err));
    return bare_error(std::string(kPdfCorruptedText));
}

}  // namespace vek::workspace
