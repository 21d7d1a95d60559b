// Output that appears whole or not at all: files are written under a hidden
// temporary name beside the target and renamed into place when complete.
#pragma once

#include <filesystem>
#include <string>

namespace kivo::kviz {

// Throws Error when `target` exists and `force` is off, when it names a folder,
// or when its folder is missing or cannot be written.
void check_target(const std::filesystem::path& target, bool force);

// Makes `folder` (and its parents) when missing; throws Error when it cannot
// be made or written to. Returns the outermost folder it made, empty when none.
std::filesystem::path prepare_folder(const std::filesystem::path& folder);

// Removes `folder` and its parents up to `outermost_made` (what prepare_folder
// returned) as long as they are empty.
void remove_made_folders(const std::filesystem::path& folder, const std::filesystem::path& outermost_made);

// The folder of an output file, made with its parents when missing, and
// removed again (as far as it is empty) unless the run keeps it.
class OutputFolder {
public:
    explicit OutputFolder(const std::filesystem::path& file);
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder() {
        if (!kept_) remove_made_folders(folder_, outermost_made_);
    }
    void keep() { kept_ = true; }

private:
    std::filesystem::path folder_;
    std::filesystem::path outermost_made_;
    bool kept_ = false;
};

// The one line for a write that failed with `error` (an errno value): a full
// disk or quota is named as such, with what to do about it.
std::string write_failure(const std::filesystem::path& target, int error);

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

}  // namespace kivo::kviz
