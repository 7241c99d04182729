#include "ipc/repeated_fields.h"

#include <algorithm>

#include "core/json.h"

namespace vek::ipc {
namespace {

// Follows the parser's events, keeping one frame per open object or array.
class RepeatFinder : public nlohmann::json_sax<Json> {
public:
    RepeatFinder(std::span<const std::string> path, std::span<const std::string_view> fields)
        : path_(path), fields_(fields) {}

    const std::optional<std::string>& found() const { return result_; }

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool key(string_t& k) override {
        Frame& f = stack_.back();
        const std::size_t depth = stack_.size() - 1;
        f.path_key_next = f.on_path && depth < path_.size() && k == path_[depth];
        // A later value of the path's key replaces what the earlier one held.
        if (f.path_key_next) f.found.reset();
        if (f.target) note_field(f, k);
        return true;
    }

private:
    struct Frame {
        bool on_path = false;        // reached from the top through the path's keys
        bool target = false;         // the object at the end of the path
        bool path_key_next = false;  // the value that comes next is under the path's next key
        std::vector<bool> seen;      // target only: which fields have been named
        std::optional<std::string> found;
    };

    bool open(bool object) {
        Frame f;
        f.on_path = stack_.empty() || stack_.back().path_key_next;
        f.target = f.on_path && object && stack_.size() == path_.size();
        if (f.target) f.seen.assign(fields_.size(), false);
        stack_.push_back(std::move(f));
        return true;
    }

    bool close() {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        if (!f.on_path) return true;
        if (stack_.empty()) {
            result_ = std::move(f.found);
        } else {
            stack_.back().found = std::move(f.found);
        }
        return true;
    }

    void note_field(Frame& f, const std::string& k) {
        auto it = std::find(fields_.begin(), fields_.end(), k);
        if (it == fields_.end()) return;
        auto i = static_cast<std::size_t>(it - fields_.begin());
        if (f.seen[i] && !f.found) f.found = k;
        f.seen[i] = true;
    }

    std::span<const std::string> path_;
    std::span<const std::string_view> fields_;
    std::vector<Frame> stack_;
    std::optional<std::string> result_;
};

}  // namespace

std::optional<std::string> first_repeated_field(std::string_view text, std::span<const std::string> path,
                                                std::span<const std::string_view> fields) {
    RepeatFinder finder(path, fields);
    if (!Json::sax_parse(text, &finder)) return std::nullopt;
    return finder.found();
}

}  // namespace vek::ipc
