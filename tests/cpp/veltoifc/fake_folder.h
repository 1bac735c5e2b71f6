// A temporary folder holding copies of the stand-in runtimes (or other files)
// under chosen names.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

class FakeFolder {
public:
    FakeFolder() {
        std::string templ = (std::filesystem::temp_directory_path() / "veltoifc-XXXXXX").string();
        m_path = mkdtemp(templ.data());
    }
    ~FakeFolder() { std::filesystem::remove_all(m_path); }
    FakeFolder(const FakeFolder&) = delete;
    FakeFolder& operator=(const FakeFolder&) = delete;

    // Copies `source` into the folder as `name`; returns the copy's path.
    std::string add(const char* source, const std::string& name) const {
        std::filesystem::copy_file(source, m_path / name);
        return (m_path / name).string();
    }
    // Writes `bytes` into the folder as `name`; returns the file's path.
    std::string write(const std::string& name, const std::string& bytes) const {
        std::ofstream(m_path / name, std::ios::binary) << bytes;
        return (m_path / name).string();
    }
    std::string path() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
};
