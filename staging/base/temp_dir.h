#pragma once

#include <string>

namespace testsupport {

// A fresh folder for one test, removed with everything in it afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder's path, without a trailing slash.
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A file's whole contents: empty when it cannot be opened, what came before
// a read that failed.
std::string read_file(const std::string& path);
bool write_file(const std::string& path, const std::string& contents);

} // namespace testsupport
