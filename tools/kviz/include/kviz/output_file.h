// Output that appears whole or not at all: files are written under a hidden
// temporary name beside the target and renamed into place when complete.
#pragma once

#include <filesystem>

namespace kivo::kviz {

// Throws Error when `target` exists and `force` is off, when it names a folder,
// or when its folder is missing or cannot be written.
void check_target(const std::filesystem::path& target, bool force);

// Makes `folder` (and its parents) when missing; throws Error when it cannot
// be made or written to. Returns true when it made the folder.
bool prepare_folder(const std::filesystem::path& folder);

// A temporary sibling of the target. commit() moves it into place (refusing to
// replace a file unless `force`); otherwise the destructor removes it.
class StagedFile {
public:
    StagedFile(std::filesystem::path target, bool force);
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    const std::filesystem::path& temp_path() const { return temp_; }
    const std::filesystem::path& target() const { return target_; }
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    bool force_;
    bool committed_ = false;
};

// A file in the system's temporary folder, removed by the destructor.
class TempFile {
public:
    explicit TempFile(const char* suffix);
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace kivo::kviz
