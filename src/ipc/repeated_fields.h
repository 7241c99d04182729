// Finds a field given twice in one object of a JSON text. A parsed `Json` keeps one value per
// key (the last), so a decoder that must refuse a repeated field asks the text again.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vek::ipc {

// The object reached from the text's top level through the keys of `path` (each the last
// occurrence of its key, as parsing keeps it): the first of `fields` it names a second time,
// in the order of the text. None when no field repeats, the path leads to no object, or the
// text is not JSON. Keys other than `fields` may repeat freely.
std::optional<std::string> first_repeated_field(std::string_view text, std::span<const std::string> path,
                                                std::span<const std::string_view> fields);

}  // namespace vek::ipc
