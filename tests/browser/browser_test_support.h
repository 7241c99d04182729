// Shared pieces of the browser tests: an application home in a private folder, a PATH of
// fake executables, and Debian's chromium when it is installed.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/app_host.h"

namespace vek::test {

class TempDir {
public:
    TempDir() {
        auto base = std::filesystem::temp_directory_path() / "vek-browser-XXXXXX";
        std::string tmpl = base.string();
        if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string sub(const std::string& name) const {
        std::filesystem::create_directories(path_ + "/" + name);
        return path_ + "/" + name;
    }
    std::string write(const std::string& rel, const std::string& content, unsigned mode = 0644) const {
        auto p = std::filesystem::path(path_) / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        ::chmod(p.c_str(), mode);
        return p.string();
    }

private:
    std::string path_;
};

// An application whose home directory is a test folder.
class HomeHost : public AppHost {
public:
    explicit HomeHost(std::string home) : home_(std::move(home)) {}
    Result<std::string> app_home_dir() const override { return home_; }
    void emit(std::string_view, const Json&) override {}

private:
    std::string home_;
};

inline std::string system_chromium() {
    for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (::access(p, X_OK) == 0) return p;
    }
    return {};
}

}  // namespace vek::test
