// The media reads through the command surface, and PDF text through the real helper and
// through stand-in helpers that crash, hang or print a chosen text.
#include <gtest/gtest.h>

#include <chrono>

#include "core/text.h"
#include "workspace/file_fixture.h"
#include "workspace/media/media_reads.h"
#include "workspace/media/pdf_text.h"
#include "workspace/media_fixture.h"

namespace vek::workspace {
namespace {

using test::call;
using test::put;
using test::Rgba;
using test::TempDir;

constexpr const char* kMissingHeader = "INVALID_ARGUMENT: not a valid PDF (missing the %PDF header)";

// A stand-in for the PDF helper: a shell script run with the PDF's path as $1.
std::string stand_in(const TempDir& d, const std::string& name, const std::string& body) {
    std::string path = d / name;
    // The body goes into the script unchanged, so $1 and $$ are expanded when the helper runs, not
    // here. The execute bits set next are needed because the path itself is started as a program.
    put(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// The paths need not exist, since the kind comes from the last extension of the last component.
// "dir.png/" still counts as an image because the trailing slash is dropped, while ".png" is a
// name that starts with a dot and has no extension. A null kind is an ordinary answer, not an
// error, and ".." in a path is not refused here as it is by the read.
TEST(MediaKind, FromTheNameAlone) {
    struct Case {
        std::string path;
        Json kind;
    } cases[] = {
        {"/nowhere/photo.JPEG", "image"}, {"/nowhere/a.png", "image"}, {"b.gif", "image"}, {"c.WebP", "image"},
        {"d.jpg", "image"},               {"/x/report.Pdf", "pdf"},    {"../up/doc.pdf", "pdf"},
        {"notes.txt", nullptr},           {"README", nullptr},         {".png", nullptr},
        {"archive.tar.gz", nullptr},      {"dir.png/", "image"},       {"trailing.", nullptr},
        {"..", nullptr},
    };
    for (const auto& c : cases) {
        auto a = call("workspace_media_kind", {{"path", c.path}});
        ASSERT_FALSE(a.is_error()) << c.path << ": " << a.body();
        EXPECT_EQ(a.as_json(), c.kind) << c.path;
    }
}

// The extension is what follows the last dot of the file name: "x.tar.GZ" gives "gz", and the dot
// in the folder of "/a.b/c" does not count. Lower-casing has to go beyond ASCII, as "ÄÖ" must
// become "äö".
TEST(MediaKind, ExtensionIsLowerCasedByUnicodeRules) {
    EXPECT_EQ(lowercase_extension("/a/b.PNG"), "png");
    EXPECT_EQ(lowercase_extension("/a/b.ÄÖ"), "äö");
    EXPECT_EQ(lowercase_extension("x.tar.GZ"), "gz");
    EXPECT_EQ(lowercase_extension("/a.b/c"), "");
    // A lone 0xFF byte is not UTF-8, so it turns into U+FFFD, whose three bytes are EF BF BD. The
    // extension can therefore be put into a JSON answer or an error text.
    EXPECT_EQ(lowercase_extension("c.\xff"), "\xEF\xBF\xBD");
}

TEST(MediaKind, PathIsRequiredAndAString) {
    auto missing = call("workspace_media_kind", Json::object());
    EXPECT_TRUE(missing.is_error());
    EXPECT_NE(missing.body().find("command workspace_media_kind missing required key path"), std::string::npos)
        << missing.body();
    // A number in place of the path must give an error that names the key, not be turned into the
    // string "5".
    auto a = call("workspace_read_media", {{"path", 5}});
    EXPECT_TRUE(a.is_error());
    EXPECT_NE(a.body().find("path"), std::string::npos) << a.body();
}

// Pins the exact shape of an image answer: the key order in the raw body, the size after
// shrinking, and the fields that describe the source file and not the JPEG.
TEST(MediaRead, ImageAnswersCarryEveryKeyInOrder) {
    TempDir d;
    std::string png = test::make_png(1920, 1080, test::gradient_rgba(1920, 1080));
    put(d / "photo.PNG", png);
    auto a = call("workspace_read_media", {{"path", d / "photo.PNG"}});
    ASSERT_FALSE(a.is_error()) << a.body();
    EXPECT_EQ(a.body().rfind("{\"kind\":\"image\",\"base64\":\"", 0), 0u) << a.body().substr(0, 40);
    auto j = a.as_json();
    std::vector<std::string> keys;
    // The body is parsed a second time as OrderedJson because the order of the keys is what is
    // compared, and that type keeps them as they stand in the text.
    auto ordered = OrderedJson::parse(a.body());
    for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "base64", "mime", "width", "height", "text", "textEmpty",
                                              "truncated", "bytes", "realPath"}));
    // This equality also relies on the temporary folder's own path holding no links, since
    // realPath is the resolved path.
    EXPECT_EQ(j["realPath"], d / "photo.PNG");
    EXPECT_EQ(j["mime"], "image/jpeg");
    // The 1920 x 1080 source is shrunk to a height of 768 with its proportions kept: 1920 * 768 /
    // 1080 = 1365.33, which is answered as 1365.
    EXPECT_EQ(j["width"], 1365);
    EXPECT_EQ(j["height"], 768);
    EXPECT_TRUE(j["text"].is_null());
    EXPECT_EQ(j["textEmpty"], false);
    EXPECT_EQ(j["truncated"], false);
    // The size of the PNG on disk, not of the JPEG sent in base64.
    EXPECT_EQ(j["bytes"], png.size());
    // Decoding the JPEG shows that the picture itself has the width the answer claims, and not
    // just the JSON field.
    auto jpeg = test::read_jpeg_base64(j["base64"]);
    EXPECT_TRUE(jpeg.ok);
    EXPECT_EQ(jpeg.width, 1365);

    // Read through a link, the answer names the file the link leads to.
    TempDir elsewhere;
    put(elsewhere / "real.png", png);
    ::symlink((elsewhere / "real.png").c_str(), (d / "alias.png").c_str());
    auto through = call("workspace_read_media", {{"path", d / "alias.png"}});
    ASSERT_FALSE(through.is_error()) << through.body();
    EXPECT_EQ(through.as_json()["realPath"], elsewhere / "real.png");
}

// Runs the refusals side by side with the reads that succeed. The name decides first: a real PNG
// stored as ".png" or a file called README is refused for its missing extension. The content then
// decides the decoder, so PNG bytes named .jpg still read. The pipe has no writer, and an ordinary
// blocking open of it would wait forever, so it has to be refused before that.
TEST(MediaRead, FilesAndTheirAnswers) {
    TempDir d;
    std::string png = test::make_png(30, 20, test::solid_rgba(30, 20, Rgba{10, 200, 10, 255}));
    put(d / "real.png", png);
    put(d / "png-named.jpg", png);
    put(d / "text.png", "just words\n");
    put(d / "archive.tar.gz", "x");
    put(d / "README", "x");
    put(d / ".png", png);
    put(d / "odd.", "x");
    ::mkdir((d / "folder.png").c_str(), 0755);
    ::symlink((d / "real.png").c_str(), (d / "link.png").c_str());
    ::mkfifo((d / "pipe.png").c_str(), 0644);
    struct Case {
        std::string path;
        std::string error;  // empty: an image answer of 30 x 20
    } cases[] = {
        {d / "real.png", ""},
        {d / "link.png", ""},
        {d / "png-named.jpg", ""},
        {d / "archive.tar.gz", "NOT_SUPPORTED: unsupported media type: .gz"},
        {d / "README", "NOT_SUPPORTED: unsupported media type: ."},
        {d / ".png", "NOT_SUPPORTED: unsupported media type: ."},
        {d / "odd.", "NOT_SUPPORTED: unsupported media type: ."},
        {d / "folder.png", "INVALID_ARGUMENT: not a file"},
        {d / "pipe.png", "INVALID_ARGUMENT: not a file"},
        {d / "missing.png", "No such file or directory (os error 2)"},
        {d.path() + "/../x/real.png", "INVALID_ARGUMENT: path must not contain '..'"},
    };
    for (const auto& c : cases) {
        auto a = call("workspace_read_media", {{"path", c.path}});
        if (c.error.empty()) {
            ASSERT_FALSE(a.is_error()) << c.path << ": " << a.body();
            auto j = a.as_json();
            EXPECT_EQ(j["kind"], "image") << c.path;
            // A 30 x 20 picture keeps its size: large images are shrunk, but small ones are not
            // enlarged.
            EXPECT_EQ(j["width"], 30) << c.path;
            EXPECT_EQ(j["height"], 20) << c.path;
            EXPECT_EQ(j["bytes"], png.size()) << c.path;
        } else {
            EXPECT_EQ(a.body(), c.error) << c.path;
        }
    }
    // The name promises an image and the bytes are words, so the failure comes from the decoder.
    // Just the prefix is compared, because the rest is the decoder's own wording.
    auto text = call("workspace_read_media", {{"path", d / "text.png"}});
    ASSERT_TRUE(text.is_error());
    EXPECT_EQ(text.body().rfind("image decoding failed: ", 0), 0u) << text.body();
}

// The file belongs to root with mode 0600, and root is not held back by mode bits, so the read has
// to be made as another user. That change of user needs root in the first place, hence the skip.
TEST(MediaRead, UnreadableImageAnswersTheSystemsText) {
    VEK_SKIP_UNLESS_ROOT();
    TempDir d;
    put(d / "secret.png", test::make_png(4, 4, test::gradient_rgba(4, 4)));
    ::chmod((d / "secret.png").c_str(), 0600);
    std::string path = d / "secret.png";
    // The lambda folds the result into one string: "read" on success, otherwise the error text. A
    // read that wrongly succeeds then shows up in the comparison.
    std::string got = test::as_nobody([&] {
        auto r = read_media_body(path);
        return r.ok() ? std::string("read") : r.error();
    });
    EXPECT_EQ(got, "Permission denied (os error 13)");
}

// The four bytes %PDF must stand at offset 0 in exactly this case. A blank or a byte order mark
// before them is enough for a refusal, as is a file of three bytes.
TEST(PdfText, HeaderIsCheckedBeforeTheParser) {
    TempDir d;
    // A helper that would fail loudly shows that the parser never ran.
    PdfHelper never{stand_in(d, "never.sh", "echo ran >&2; exit 9"), std::chrono::seconds(5)};
    struct Case {
        std::string name;
        std::string bytes;
    } cases[] = {
        {"empty", ""}, {"three bytes", "%PD"}, {"blank first", " %PDF-1.4\n"}, {"bom first", "\xEF\xBB\xBF%PDF-1.4"},
        {"lower case", "%pdf-1.4"},
    };
    for (const auto& c : cases) {
        put(d / "x.pdf", c.bytes);
        auto r = extract_pdf_text(d / "x.pdf", never);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), kMissingHeader) << c.name;
        // The command takes no helper argument, so this goes through the default one and must give
        // the same text as the direct call.
        auto a = call("workspace_read_media", {{"path", d / "x.pdf"}});
        EXPECT_EQ(a.body(), kMissingHeader) << c.name;
    }
    // Four bytes are enough when they are the header.
    put(d / "four.pdf", "%PDF");
    PdfHelper echo{stand_in(d, "echo.sh", "printf 'ok'"), std::chrono::seconds(5)};
    auto r = extract_pdf_text(d / "four.pdf", echo);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "ok");
    // The echo helper would answer "ok" for whatever it is given, so this error shows that the
    // file is opened before the helper is started.
    EXPECT_EQ(extract_pdf_text(d / "none.pdf", echo).error(), "No such file or directory (os error 2)");
}

// The helper prints <pdf>.txt: the text the reads trim and cut is exactly known.
TEST(PdfText, TrimAndCutAtSixtyThousandCharacters) {
    TempDir d;
    // The script appends .txt to the PDF path it receives, so each case controls the helper's
    // output by writing doc.pdf.txt next to doc.pdf.
    PdfHelper cat{stand_in(d, "cat.sh", "cat \"$1.txt\""), std::chrono::seconds(10)};
    std::string sixty(60000, 'a');
    std::string wide;
    for (int i = 0; i < 60000; ++i) wide += "\xC3\xA9";  // é: two bytes, one character
    // Trimming comes before counting: 60000 letters with blank lines around them are not
    // truncated, while 60001 letters lose the last one and set the flag. Characters are counted,
    // not bytes: 60001 é are 120002 bytes, of which 120000 are kept. White space includes U+3000,
    // U+00A0 and U+2028. Text that is empty after trimming sets the empty flag but not the
    // truncated one.
    struct Case {
        std::string name;
        std::string helper_text;
        std::string text;
        bool truncated;
        bool empty;
    } cases[] = {
        {"exactly 60000", sixty, sixty, false, false},
        {"60001", sixty + "b", sixty, true, false},
        {"70000", std::string(70000, 'c'), std::string(60000, 'c'), true, false},
        {"blank lines around are not counted", "\n\n  \t" + sixty + "\n\n\f", sixty, false, false},
        {"characters, not bytes", wide + "\xC3\xA9", wide, true, false},
        {"unicode white space trimmed", "\xE3\x80\x80\xC2\xA0 text \xE2\x80\xA8", "text", false, false},
        {"white space only", " \n\f\n\t ", "", false, true},
        {"nothing", "", "", false, true},
        {"invalid utf-8 replaced", "ab\xff", "ab\xEF\xBF\xBD", false, false},
    };
    for (const auto& c : cases) {
        put(d / "doc.pdf", "%PDF-1.4\n");
        put(d / "doc.pdf.txt", c.helper_text);
        auto r = read_media_body(d / "doc.pdf", cat);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        EXPECT_EQ(r->kind, MediaKind::Pdf) << c.name;
        EXPECT_EQ(*r->text, c.text) << c.name;
        EXPECT_EQ(r->truncated, c.truncated) << c.name;
        EXPECT_EQ(r->text_empty, c.empty) << c.name;
        // "%PDF-1.4" and its newline make 9 bytes: the size of the PDF, whatever the length of the
        // text.
        EXPECT_EQ(r->bytes, 9u) << c.name;
        auto j = media_read_result_json(*r);
        EXPECT_TRUE(j["base64"].is_null() && j["mime"].is_null() && j["width"].is_null() && j["height"].is_null());
    }
}

// A parser that crashes, hangs, floods or cannot start costs only the helper.
TEST(PdfText, HelperFailuresAreContained) {
    TempDir d;
    put(d / "doc.pdf", "%PDF-1.7\n");
    const std::string corrupted(kPdfCorruptedText);
    // Helpers meant to hang meet a short limit; the others a limit no loaded machine reaches, so
    // only their own failure can give their answer.
    constexpr auto kHang = std::chrono::milliseconds(700);
    constexpr auto kNeverReached = std::chrono::seconds(60);
    struct Case {
        std::string name;
        std::string script;  // empty: a helper that does not exist
        std::string error;
        std::chrono::milliseconds limit = kNeverReached;
    } cases[] = {
        {"crash", "printf 'partial text'; kill -SEGV $$", corrupted},
        {"abort", "kill -ABRT $$", corrupted},
        {"hang", "exec sleep 30", corrupted, kHang},
        {"hang with a child holding the pipe", "sleep 30 & wait", corrupted, kHang},
        {"odd exit", "exit 3", corrupted},
        {"parser error", "printf 'xref table broken\\n' >&2; exit 2", "PDF parsing failed: xref table broken"},
        {"parser error without words", "exit 2", "PDF parsing failed: the document could not be read"},
        {"missing helper", "", corrupted},
    };
    for (const auto& c : cases) {
        // Built field by field so that the members not set here keep their defaults, and so that
        // an empty script can stand for a path where no program exists.
        PdfHelper helper;
        helper.program = c.script.empty() ? d / "no-such-helper" : stand_in(d, "h.sh", c.script);
        helper.time_limit = c.limit;
        auto start = std::chrono::steady_clock::now();
        auto r = extract_pdf_text(d / "doc.pdf", helper);
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        // Ten seconds lies well between the 700 ms limit and the 30 s sleep, so a read that waited
        // for the sleeping child would fail here.
        EXPECT_LT(took, std::chrono::seconds(10)) << c.name;
    }
}

TEST(PdfText, FloodOfTextIsKeptUpToTheCap) {
    TempDir d;
    put(d / "doc.pdf", "%PDF-1.7\n");
    // The third value caps the bytes kept. The script uses exec so that yes replaces the shell and
    // is itself the process that must be ended, as it does not stop on its own.
    PdfHelper flood{stand_in(d, "yes.sh", "exec yes 'é'"), std::chrono::seconds(20), 100001};
    auto r = extract_pdf_text(d / "doc.pdf", flood);
    ASSERT_TRUE(r.ok()) << r.error();
    // Reaching the cap is a success with the text so far. A line is 3 bytes (é and a newline), so
    // 33333 lines make 99999 bytes and one more é reaches 100001. The lower bound leaves room for
    // ending a little earlier, as long as no character is split.
    EXPECT_LE(r->size(), 100001u);
    EXPECT_GE(r->size(), 99990u);
    EXPECT_EQ(r->rfind("\xC3\xA9\n", 0), 0u);
    EXPECT_TRUE(is_valid_utf8(*r));
}

// Makes ASCII lines of exactly the given width, unless the number's prefix is already longer.
// "line0 " has 6 bytes, so its padding starts at 'a' + 6, which is 'g'. The space after the number
// matters to the searches: "line60 " is not found inside "line600 ".
std::vector<std::string> numbered_lines(int count, int width) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        std::string line = "line" + std::to_string(i) + " ";
        while (static_cast<int>(line.size()) < width) line += static_cast<char>('a' + (line.size() % 26));
        lines.push_back(line);
    }
    return lines;
}

// The real helper and parser on PDFs drawn by cairo.
TEST(PdfText, RealDocuments) {
    TempDir d;
    test::make_pdf(d / "short.pdf", {"Hello from the first page", "second line here"});
    test::make_pdf(d / "long.pdf", numbered_lines(1000, 90));
    // Drawn from no lines of text, as a scanned document would be: the parser succeeds but finds
    // no words.
    test::make_pdf(d / "scan.pdf", {}, 50, 3);

    auto a = call("workspace_read_media", {{"path", d / "short.pdf"}});
    ASSERT_FALSE(a.is_error()) << a.body();
    auto j = a.as_json();
    EXPECT_EQ(a.body().rfind("{\"kind\":\"pdf\",\"base64\":null,\"mime\":null,\"width\":null,\"height\":null,\"text\":", 0), 0u)
        << a.body();
    std::string text = j["text"];
    EXPECT_EQ(text.rfind("Hello from the first page", 0), 0u) << text;
    EXPECT_NE(text.find("second line here"), std::string::npos) << text;
    EXPECT_EQ(j["truncated"], false);
    EXPECT_EQ(j["textEmpty"], false);
    EXPECT_EQ(j["bytes"], std::filesystem::file_size(d / "short.pdf"));

    auto long_answer = call("workspace_read_media", {{"path", d / "long.pdf"}}).as_json();
    EXPECT_EQ(long_answer["truncated"], true);
    std::string long_text = long_answer["text"];
    EXPECT_EQ(long_text.size(), 60000u);  // ASCII: characters are bytes
    EXPECT_EQ(long_text.rfind("line0 ", 0), 0u);
    EXPECT_NE(long_text.find("line600 "), std::string::npos);
    EXPECT_EQ(long_text.find("line700 "), std::string::npos);

    auto scan = call("workspace_read_media", {{"path", d / "scan.pdf"}}).as_json();
    // A PDF without words answers an empty string, not null; null is what an image has in this
    // field.
    EXPECT_EQ(scan["text"], "");
    EXPECT_EQ(scan["textEmpty"], true);
    EXPECT_EQ(scan["truncated"], false);
}

// The helper stops after the page that takes the text past the reader's cut; what the reader
// keeps is what it would keep of the whole document, wherever the cut falls: inside a page, at
// the very end of a page, or past the end of the document.
TEST(PdfText, HelperStopsAtTheCutWithTheSameKeptText) {
    TempDir d;
    constexpr int kLinesPerPage = 20;
    // 800 lines at 20 to a page make 40 pages and about 72800 characters.
    test::make_pdf(d / "long.pdf", numbered_lines(40 * kLinesPerPage, 90), kLinesPerPage);
    // The reference run. The runs below differ from it just in the cut they pass.
    auto whole = extract_pdf_text(d / "long.pdf");
    ASSERT_TRUE(whole.ok()) << whole.error();
    const std::string all = trim_unicode(*whole);
    ASSERT_TRUE(is_valid_utf8(all));
    // Repeats the reader's steps on raw helper text: repair the UTF-8, trim, cut. The second value
    // is the truncated flag; comparing byte sizes is enough because the kept text is a prefix of
    // the trimmed one.
    auto kept_of = [](const std::string& raw, std::size_t cut) {
        std::string text = trim_unicode(utf8_lossy(raw));
        std::string kept = truncate_chars(text, cut);
        return std::make_pair(kept, kept.size() < text.size());
    };
    // Where page 5 ends in the whole text (ASCII: characters are bytes).
    std::string last_of_page = "line" + std::to_string(5 * kLinesPerPage - 1) + " ";
    // 5 * 20 - 1 = 99, so "line99 " is looked up and then the newline that ends it. Searching, not
    // computing, keeps this right whatever the text holds between pages. If the line is missing,
    // the inner npos makes the outer search fail too, and the next check stops the test.
    std::size_t page_end = all.find('\n', all.find(last_of_page));
    ASSERT_NE(page_end, std::string::npos);
    struct Case {
        std::string name;
        std::size_t cut;
    } cases[] = {
        {"inside a page", 7 * 20 * 91 + 45},
        {"one before a page's end", page_end - 1},
        {"at a page's end", page_end},
        {"one past a page's end", page_end + 1},
        {"one short of the whole", all.size() - 1},
        {"the whole", all.size()},
        {"past the whole", all.size() + 1000},
        {"nothing kept", 0},
    };
    for (const auto& c : cases) {
        auto part = extract_pdf_text(d / "long.pdf", {}, c.cut);
        ASSERT_TRUE(part.ok()) << c.name << ": " << part.error();
        // Both the text and the flag must agree. A helper that stopped exactly at the cut could
        // give the right text but lose the flag, so it has to go on until something is left over.
        EXPECT_EQ(kept_of(*part, c.cut), kept_of(*whole, c.cut)) << c.name;
        EXPECT_EQ(whole->rfind(*part, 0), 0u) << c.name << ": not a prefix of the whole text";
        // Allows up to three pages, 5460 characters, beyond the cut. The check is skipped when the
        // cut lies so near the end that the whole text would fit within that allowance.
        if (c.cut + 3 * 20 * 91 < all.size()) EXPECT_LT(part->size(), c.cut + 3 * 20 * 91) << c.name << ": read on past the cut";
    }
}

// Uses the real helper through the command, so the parser itself has to reject the input. Both
// files pass the header check, and the good document read afterwards shows that later reads are
// not affected.
TEST(PdfText, DamagedDocumentFailsAndTheProcessGoesOn) {
    TempDir d;
    test::make_pdf(d / "good.pdf", {"survivor text"});
    std::string good = test::get(d / "good.pdf");
    struct Case {
        std::string name;
        std::string bytes;
    } cases[] = {
        {"header and garbage", "%PDF-1.4\n\x01\x02 garbage that is no document at all\n%%EOF"},
        {"cut after the header", good.substr(0, 12)},
    };
    for (const auto& c : cases) {
        put(d / "bad.pdf", c.bytes);
        auto a = call("workspace_read_media", {{"path", d / "bad.pdf"}});
        ASSERT_TRUE(a.is_error()) << c.name << ": " << a.body();
        EXPECT_EQ(a.body().rfind("PDF parsing failed", 0), 0u) << c.name << ": " << a.body();
    }
    auto after = call("workspace_read_media", {{"path", d / "good.pdf"}}).as_json();
    EXPECT_EQ(after["text"], "survivor text");
}

TEST(PdfText, HelperIsFoundBesideTheProgramOrInTheBuild) {
    std::string path = pdf_helper_path();
    EXPECT_EQ(std::filesystem::path(path).filename(), "vek-pdf-text");
    // A result of 0 means that this process may execute the file, so a path that merely has the
    // right name is not enough.
    EXPECT_EQ(::access(path.c_str(), X_OK), 0) << path;
}

}  // namespace
}  // namespace vek::workspace
