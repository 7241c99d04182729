// The file-type table of the content search (219 types, five with a second name) and the
// filter built from one selected name or "all": a file passes when its name matches a glob
// of a selected type (case-sensitive, `*` not crossing "/").
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/result.h"
#include "workspace/search/glob.h"

namespace vek::workspace::search {

struct FileType {
    std::string_view name;
    std::string_view alias;  // empty when the type has one name
    std::string_view globs;  // separated by blanks
};

// Every row of the table, in name order.
const std::vector<FileType>& file_type_table();

class FileTypeFilter {
public:
    // "all" selects every type; an unknown name gives "unrecognized file type: <name>".
    static Result<FileTypeFilter> select(std::string_view name);
    bool matches(std::string_view file_name) const;

private:
    std::unordered_set<std::string> names_;       // exact file names
    std::unordered_set<std::string> extensions_;  // "*.<ext>" globs, kept as ".<ext>"
    std::vector<Glob> globs_;                     // everything else
};

}  // namespace vek::workspace::search
