/*
 * Writes an output file so that the target name appears only once the content is complete.
 * check_target rejects a bad target up front, and the folder helpers create missing parents and
 * remember which ones were made so they can be removed again. StagedFile picks a temporary path
 * beside the target, commit() renames it into place, and destruction without a commit deletes it.
 * Problems are reported by throwing Error, except during cleanup, which ignores them.
 */
#include "kviz/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "kviz/error.h"

namespace kivo::kviz {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& p) {
    std::string text(1, '\'');
    text += p.string();
    text += '\'';
    return text;
}

fs::path folder_of(const fs::path& target) {
    // A bare name such as "a.json" has an empty parent path, which stands for the current folder.
    return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

void require_writable_folder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) throw Error("output folder " + quoted(folder) + " does not exist");
    if (!fs::is_directory(folder, ec)) throw Error("output folder " + quoted(folder) + " is not a folder");
    // Creating or renaming an entry needs both write and search permission on the folder.
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        throw Error("output folder " + quoted(folder) + " cannot be written: " + std::strerror(errno));
    }
}

}  // namespace

std::string write_failure(const fs::path& target, int error) {
    if (error == ENOSPC || error == EDQUOT) {
        return "the disk is full: no room to write " + quoted(target) + "; free some space or write elsewhere (nothing was kept)";
    }
    return "cannot write " + quoted(target) + ": " + std::strerror(error);
}

void check_target(const fs::path& target, bool force) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as existing and needs
    // force.
    const fs::file_status status = fs::symlink_status(target, ec);
    if (fs::is_directory(status)) throw Error("output " + quoted(target) + " is a folder, not a file");
    if (fs::exists(status) && !force) {
        throw Error("output file " + quoted(target) + " already exists (use --force to overwrite it)");
    }
    require_writable_folder(folder_of(target));
}

fs::path prepare_folder(const fs::path& folder) {
    std::error_code ec;
    fs::path outermost_made;
    // With only "a" present, "a/b/c" walks c, then b, and returns "a/b". An empty result means
    // nothing was made.
    if (!fs::exists(folder, ec)) {
        // The outermost missing folder is the one to remove should the run fail.
        for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
            outermost_made = p;
            if (p == p.parent_path()) break;
        }
        fs::create_directories(folder, ec);
        if (ec) throw Error("cannot make output folder " + quoted(folder) + ": " + ec.message());
    }
    require_writable_folder(folder);
    return outermost_made;
}

void remove_made_folders(const fs::path& folder, const fs::path& outermost_made) {
    if (outermost_made.empty()) return;
    std::error_code ec;
    // Goes from the deepest folder upwards, since a parent can only be removed once its child is
    // gone, and stops after outermost_made.
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        // remove() takes only empty folders, so nothing the run did not make goes.
        if (!fs::remove(p, ec) || p == outermost_made || p == p.parent_path()) break;
    }
}

// prepare_folder reads folder_, so folder_ must be declared before outermost_made_ in the class.
OutputFolder::OutputFolder(const fs::path& file) : folder_(folder_of(file)), outermost_made_(prepare_folder(folder_)) {}

StagedFile::StagedFile(fs::path target, bool force) : target_(std::move(target)), force_(force) {
    // Hidden, beside the target (so the rename stays on one file system), with
    // the target's extension last so tools that go by extension still see it.
    std::string name(1, '.');
    // For process 1234, "out/a.json" is staged as "out/.a.partial-1234.json".
    name += target_.stem().string();
    name += ".partial-" + std::to_string(getpid());
    name += target_.extension().string();
    temp_ = folder_of(target_) / name;
}

StagedFile::~StagedFile() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!committed_) {
        std::error_code ec;
        fs::remove(temp_, ec);
    }
}

void StagedFile::commit() {
    if (force_) {
        if (::rename(temp_.c_str(), target_.c_str()) != 0) {
            throw Error("cannot write " + quoted(target_) + ": " + std::strerror(errno));
        }
    } else if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
        // Saved at once, because building the message below may change errno.
        const int why = errno;
        const std::string exists = "output file " + quoted(target_) + " already exists (use --force to overwrite it)";
        if (why == EEXIST) throw Error(exists);
        if (why != EINVAL) throw Error("cannot write " + quoted(target_) + ": " + std::strerror(why));
        // Some file systems cannot refuse a replacement atomically; check, then rename.
        std::error_code ec;
        if (fs::exists(target_, ec)) throw Error(exists);
        if (::rename(temp_.c_str(), target_.c_str()) != 0) {
            throw Error("cannot write " + quoted(target_) + ": " + std::strerror(errno));
        }
    }
    // Reached only after a successful rename; any throw above leaves it false, so the destructor
    // removes the temporary file.
    committed_ = true;
}

}  // namespace kivo::kviz
