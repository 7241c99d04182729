// bench_media [rounds]: median wall times, side by side and alternating so load weighs on
// both alike:
//   - decode_image of a 12-megapixel JPEG (4000 x 3000) against `vipsthumbnail` making the
//     same 1182 x 887 JPEG at quality 85;
//   - extract_pdf_text of a 500-page PDF (helper process included) against `pdftotext`, whole
//     and as a media read takes it (the helper stops past the 60,000 characters kept).
#include <cairo-pdf.h>
#include <cairo.h>
#include <turbojpeg.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "shell/env/child_process.h"
#include "workspace/media/image_fit.h"
#include "workspace/media/media_reads.h"
#include "workspace/media/pdf_text.h"

using namespace vek;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Processor time, which the machine's load blurs less than wall time: this thread's, and
// that of reaped children.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The system adds a child to this figure only once it has ended and been waited for, so a reading
// taken while a helper still runs misses its time. User and system time are added up.
double children_cpu_ms() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    auto ms = [](const timeval& tv) { return tv.tv_sec * 1e3 + tv.tv_usec / 1e3; };
    return ms(ru.ru_utime) + ms(ru.ru_stime);
}

// Construction takes the starting readings, so an object has to be made just before the work it
// measures. If the thread goes from 10 to 12.5 ms and the reaped children from 100 to 130 ms,
// total() gives 32.5. Work on other threads of this process is not counted.
struct Cpu {
    double self0 = thread_cpu_ms();
    double kids0 = children_cpu_ms();
    double total() const { return (thread_cpu_ms() - self0) + (children_cpu_ms() - kids0); }
};

// With the default 15 rounds this is v[7], the eighth smallest; an even count gives the higher of
// the two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A photograph-like picture: smooth shapes with fine grain, which JPEG compresses as it
// would a photo (neither flat colour nor pure noise).
std::string make_photo_jpeg(int w, int h) {
    // Rows are packed with no padding, three bytes per pixel: 4000 x 3000 takes 36,000,000 bytes.
    // The cast comes first so that the product is worked out in size_t.
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 3);
    // The seed is fixed, so every run compresses the same picture and results can be compared
    // between runs.
    std::mt19937 rng(1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
            // One value from -8 to 8 is shared by the three channels of a pixel, so the grain
            // changes brightness more than hue.
            int grain = static_cast<int>(rng() % 17) - 8;
            p[0] = static_cast<unsigned char>(std::clamp(128 + static_cast<int>(100 * std::sin(x / 150.0)) + grain, 0, 255));
            p[1] = static_cast<unsigned char>(std::clamp(128 + static_cast<int>(100 * std::cos(y / 90.0)) + grain, 0, 255));
            // Unlike the other two channels, which stay between 20 and 236, this one needs the
            // clamp: near the top left corner (x + y) / 30 is 0 and the grain can take it below
            // zero. At the far corner it is 6998 / 30 = 233, at most 241 with grain.
            p[2] = static_cast<unsigned char>(std::clamp((x + y) / 30 + grain, 0, 255));
        }
    }
    tjhandle tj = tjInitCompress();
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 the library allocates the output itself, so it has to be
    // released with tjFree, after the copy into the string. The pitch of 0 stands for tightly
    // packed rows.
    tjCompress2(tj, px.data(), w, 0, h, TJPF_RGB, &buf, &size, TJSAMP_420, 92, 0);
    std::string out(reinterpret_cast<char*>(buf), size);
    tjFree(buf);
    tjDestroy(tj);
    return out;
}

// The page is A4 in points. Its 50 lines start at y = 50 and step by 15, so the last sits at 785,
// inside the height of 842. Page and line numbers make each line's text different.
void make_pdf(const std::string& path, int pages) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10);
    for (int p = 0; p < pages; ++p) {
        for (int line = 0; line < 50; ++line) {
            cairo_move_to(cr, 40, 50 + line * 15);
            std::string text = "Page " + std::to_string(p + 1) + " line " + std::to_string(line + 1) +
                               ": the quick brown fox jumps over the lazy dog, and then some more words.";
            cairo_show_text(cr, text.c_str());
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing the surface writes out the rest of the PDF, so the file is complete before
    // anything tries to read it.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

// Runs a program to its end and returns the wall time in ms, with the processor time in cpu_ms. A
// program that cannot be run, is ended by a signal or exits with a status other than 0 stops the
// whole benchmark with status 2, so a failed run never enters a median.
double time_program(const std::string& program, std::vector<std::string> args, double* cpu_ms) {
    Cpu cpu;
    shell::ChildSpec spec;
    spec.program = program;
    spec.args = std::move(args);
    auto t = Clock::now();
    auto run = shell::run_captured(spec);
    double ms = ms_since(t);
    *cpu_ms = cpu.total();
    if (!run || run->status.kind != shell::ExitKind::Exited || run->status.code != 0) {
        std::fprintf(stderr, "%s failed: %s\n", program.c_str(), run ? run->err.c_str() : run.error().c_str());
        std::exit(2);
    }
    return ms;
}

// Looks in three fixed folders, in this order, and not in PATH. main calls it before making the
// pictures and pages, so a missing tool is reported at once.
std::string find_program(const char* name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        std::string p = std::string(dir) + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    std::fprintf(stderr, "%s not found: apt-get install %s\n", name,
                 std::string(name) == "vipsthumbnail" ? "libvips-tools" : "poppler-utils");
    std::exit(2);
}

}  // namespace

// The status is 2 when either side fails and 0 otherwise: a missed goal shows in the printed text
// only.
int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    std::string dir = std::filesystem::temp_directory_path() / ("vek-bench-media-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string vips = find_program("vipsthumbnail");
    std::string pdftotext = find_program("pdftotext");

    std::string jpeg = make_photo_jpeg(4000, 3000);
    std::string jpeg_path = dir + "/photo.jpg";
    // The temporary stream closes at the end of this statement, so the file is fully written
    // before the first round opens it.
    std::ofstream(jpeg_path, std::ios::binary) << jpeg;
    std::string pdf_path = dir + "/book.pdf";
    make_pdf(pdf_path, 500);

    std::vector<double> ours_img, vips_img, ours_pdf, poppler_pdf, ours_read, ours_read_cpu;
    std::vector<double> ours_img_cpu, vips_img_cpu, ours_pdf_cpu, poppler_pdf_cpu;
    std::uint32_t w = 0, h = 0;
    std::size_t text_chars = 0;
    // One round more than asked for: round 0 is run and checked like the others, but its times are
    // dropped.
    for (int i = 0; i < rounds + 1; ++i) {
        auto t = Clock::now();
        Cpu img_cpu;
        // The file is read as the media read does, so both sides start from the path.
        std::ifstream in(jpeg_path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        auto img = workspace::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        double ours = ms_since(t);
        double ours_cpu = img_cpu.total();
        if (!img) {
            std::fprintf(stderr, "decode_image: %s\n", img.error().c_str());
            return 2;
        }
        w = img->width;
        h = img->height;
        // The size decode_image arrived at is passed on to vipsthumbnail, so both make a picture
        // of the same dimensions even if the fitting rule changes.
        std::string size = std::to_string(w) + "x" + std::to_string(h);
        double theirs_cpu = 0;
        double theirs = time_program(vips, {jpeg_path, "--size", size, "-o", dir + "/thumb.jpg[Q=85]"}, &theirs_cpu);

        t = Clock::now();
        // A new Cpu for each measurement: the earlier one still counts from its own start and
        // would include the picture work and the vipsthumbnail child.
        Cpu pdf_cpu;
        auto text = workspace::extract_pdf_text(pdf_path);
        double ours_text = ms_since(t);
        double ours_text_cpu = pdf_cpu.total();
        if (!text) {
            std::fprintf(stderr, "extract_pdf_text: %s\n", text.error().c_str());
            return 2;
        }
        text_chars = text->size();
        t = Clock::now();
        Cpu read_cpu;
        // The same file with a limit on the characters. It is later set against pdftotext reading
        // the whole book, since that is the work the limit saves.
        auto kept = workspace::extract_pdf_text(pdf_path, {}, workspace::kPdfTextMaxChars);
        double read_ms = ms_since(t);
        double read_cpu_ms = read_cpu.total();
        if (!kept) {
            std::fprintf(stderr, "extract_pdf_text (cut): %s\n", kept.error().c_str());
            return 2;
        }
        double theirs_text_cpu = 0;
        double theirs_text = time_program(pdftotext, {pdf_path, dir + "/book.txt"}, &theirs_text_cpu);
        if (i == 0) continue;  // warm-up: page cache, dynamic loading
        ours_img.push_back(ours);
        vips_img.push_back(theirs);
        ours_pdf.push_back(ours_text);
        ours_read.push_back(read_ms);
        ours_read_cpu.push_back(read_cpu_ms);
        poppler_pdf.push_back(theirs_text);
        ours_img_cpu.push_back(ours_cpu);
        vips_img_cpu.push_back(theirs_cpu);
        ours_pdf_cpu.push_back(ours_text_cpu);
        poppler_pdf_cpu.push_back(theirs_text_cpu);
    }
    std::filesystem::remove_all(dir);

    // The verdicts compare the unrounded medians, so 100.3 against 100.0 ms prints a ratio of
    // 1.00x and still says missed.
    double oi = median(ours_img), vi = median(vips_img), op = median(ours_pdf), pp = median(poppler_pdf);
    std::printf("rounds: %d (medians)\n", rounds);
    std::printf("12 MP JPEG -> %ux%u  decode_image %.1f ms  vipsthumbnail %.1f ms  ratio %.2fx  (goal <= 1.0x: %s)\n", w, h,
                oi, vi, oi / vi, oi <= vi ? "met" : "missed");
    std::printf("500-page PDF (%zu bytes of text)  extract_pdf_text %.1f ms  pdftotext %.1f ms  diff %+.1f ms  (goal <= +20 ms: %s)\n",
                text_chars, op, pp, op - pp, op - pp <= 20 ? "met" : "missed");
    // Here the goal is half of pdftotext's time: 40 against 100 ms prints 0.40x and met.
    double orr = median(ours_read);
    std::printf("500-page PDF as a media read takes it  extract_pdf_text cut at %zu characters %.1f ms  pdftotext (whole) %.1f ms  "
                "ratio %.2fx  (goal <= 0.5x: %s)\n",
                workspace::kPdfTextMaxChars, orr, pp, orr / pp, orr <= 0.5 * pp ? "met" : "missed");
    // Each of these medians is taken on its own, so it may come from a different round than the
    // wall time printed above for the same work.
    std::printf("processor time (ms): read cut %.1f  |  decode_image %.1f  vipsthumbnail %.1f  |  extract_pdf_text %.1f  pdftotext %.1f\n",
                median(ours_read_cpu), median(ours_img_cpu), median(vips_img_cpu), median(ours_pdf_cpu), median(poppler_pdf_cpu));
    return 0;
}
