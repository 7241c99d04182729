// A folder for the sandbox tests that no confined run may write by default: outside every
// temporary folder, which a confined run may always write.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vek::test {

class OutsideDir {
public:
    OutsideDir() {
        std::string tmpl = (base() / "vek-sandbox-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) path_ = std::filesystem::canonical(tmpl).string();
    }
    ~OutsideDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    OutsideDir(const OutsideDir&) = delete;
    OutsideDir& operator=(const OutsideDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const {
        auto p = file(name);
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

private:
    static bool in_temp_folder(const std::filesystem::path& dir) {
        std::string d = std::filesystem::weakly_canonical(dir).string() + "/";
        const char* own = std::getenv("TMPDIR");
        for (std::string temp : {std::string("/tmp"), std::string("/var/tmp"), std::string("/dev/shm"),
                                 std::string(own != nullptr ? own : "")}) {
            if (temp.empty()) continue;
            temp = std::filesystem::weakly_canonical(temp).string() + "/";
            if (d.starts_with(temp)) return true;
        }
        return false;
    }
    // The tests' working folder (the build tree), else the user's home folder.
    static std::filesystem::path base() {
        auto here = std::filesystem::current_path();
        if (!in_temp_folder(here)) return here;
        const passwd* pw = ::getpwuid(::getuid());
        return pw != nullptr ? std::filesystem::path(pw->pw_dir) : here;
    }

    std::string path_;
};

}  // namespace vek::test
