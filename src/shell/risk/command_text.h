// Reading a command line as plain text for the risk classifier: segments, words, wrapper
// programs, program names, downloader words and lexical path tests. Quotes carry no meaning
// here on purpose; nothing runs a command or touches the file system.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek::shell {

// Byte length of the Unicode white-space character at `pos` (valid UTF-8 assumed), else 0.
std::size_t unicode_space_at(std::string_view text, std::size_t pos);
// Removes Unicode white space at both ends.
std::string_view trim_unicode(std::string_view text);

// Splits at newlines, ';', '|' and "&&"; parts trimmed, empty parts dropped.
std::vector<std::string> split_command_segments(std::string_view text);
// The same as views into `text`.
std::vector<std::string_view> split_command_segment_views(std::string_view text);
// Splits at runs of Unicode white space.
std::vector<std::string> split_words(std::string_view text);
// The same words as views into `text`.
std::vector<std::string_view> split_word_views(std::string_view text);
// The last normal component of a word read as a path, when it is valid UTF-8.
std::optional<std::string> file_name_of(std::string_view word);
// The file name of the word, or the word itself.
std::string file_name_or_word(std::string_view word);
// The same as a view into `word`.
std::string_view file_name_or_word_view(std::string_view word);
// The lower-cased file name of the word, or the word itself lower-cased: the program a word
// names.
std::string lower_program_name(std::string_view word);
// Skips environment assignments and wrapper programs (with their flag-like words).
std::vector<std::string> strip_command_wrappers(std::string_view segment);
// The same as views into `segment`.
std::vector<std::string_view> strip_command_wrapper_views(std::string_view segment);
// The same for a segment already split into its words.
std::vector<std::string_view> without_command_wrappers(std::vector<std::string_view> words);
// The lower-cased program name after the wrappers, absent when no word is left.
std::optional<std::string> segment_program_name(std::string_view segment);
// Some word names a downloader (curl, wget, …), whatever its position.
bool is_download_command(std::string_view text);
// Whether some downloader's name occurs in the text, ignoring ASCII case: a name a word
// yields is always a piece of the text, so a text without one is no download command.
bool mentions_downloader(std::string_view text);

// A path split into components: `absolute` stands for the root.
struct LexicalPath {
    bool absolute = false;
    std::vector<std::string> parts;
    bool operator==(const LexicalPath&) const = default;
    std::string str() const;
};
// Components with "." dropped (Rust-like: empty and "." parts vanish).
LexicalPath path_components(std::string_view path);
// "." dropped, ".." removes the last kept name; no file-system access.
LexicalPath normalize_lexically(std::string_view path);
bool path_is_within(std::string_view path, std::string_view root);
bool path_names_root(std::string_view root, const std::optional<std::string>& text);
bool is_device_sink(std::string_view path);

// Hashes texts, so that a map keyed by strings is looked up by view without building one.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Numbers distinct texts in order of first appearance, looked up by view: a line's pieces are
// many and short, and this costs a few instructions per byte where a standard map costs a
// hundred per look-up. The texts must outlive it.
class TextNumbers {
public:
    // The text's number, a new one when it was not seen before.
    std::uint32_t number(std::string_view text);
    // The text's number when it was seen before.
    std::optional<std::uint32_t> find(std::string_view text) const;
    // A new number for a text not seen before; `text` may be another copy of the text looked
    // for, one that lives long enough.
    std::uint32_t add(std::string_view text);
    std::uint32_t size() const { return static_cast<std::uint32_t>(texts_.size()); }

private:
    void grow();

    std::vector<std::string_view> texts_;  // by number
    std::vector<std::uint64_t> hashes_;    // by number
    std::vector<std::uint32_t> slots_;     // number + 1, or 0 when free; a power of two long
};

// ASCII lower-casing.
std::string lower_ascii(std::string_view text);

}  // namespace vek::shell
