// The host library's one platform seam: what Linux and Windows do differently,
// as plain functions. platform_linux.cpp and platform_windows.cpp implement it
// side by side; the host library and the validator call only these, so no
// caller meets a system header or an #ifdef. (The validator's heap counter,
// which stands in for the C library's allocation functions in the program
// that links it, is a library of its own for each system.)
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kivo::host::platform {

// Loading. A library is loaded with every symbol bound now and none of its
// symbols offered to later loads; null with `error` set when it cannot be.
void* load_library(const std::filesystem::path& file, std::string& error);
void* find_symbol(void* library, const char* name);
void unload_library(void* library) noexcept;
// True when the file's library is still in the process (after unloading: it stayed).
bool library_still_loaded(const std::filesystem::path& file);

// A copy of a plug-in library that only this process sees, so that each
// instance has its own globals. Made from the same open file whose trust was
// judged (a file another user could change is refused with a LoadError), so
// nothing can swap it between check and load. Linux: a sealed in-memory file;
// Windows: a file in a per-process temporary folder, held open so that no one
// may write it, removed when discarded or at exit. The copy is discarded when
// the object goes, which must be after the copy's library is unloaded.
class PrivateCopy {
public:
    PrivateCopy() = default;
    PrivateCopy(std::filesystem::path loadable, intptr_t token) : loadable_(std::move(loadable)), token_(token) {}
    PrivateCopy(PrivateCopy&& other) noexcept
        : loadable_(std::exchange(other.loadable_, {})), token_(std::exchange(other.token_, -1)) {}
    PrivateCopy& operator=(PrivateCopy&& other) noexcept {
        if (this != &other) {
            discard();
            loadable_ = std::exchange(other.loadable_, {});
            token_ = std::exchange(other.token_, -1);
        }
        return *this;
    }
    ~PrivateCopy() { discard(); }

    // What to give load_library.
    const std::filesystem::path& loadable() const { return loadable_; }

private:
    friend PrivateCopy make_private_copy(const std::filesystem::path& library);
    void discard() noexcept;

    std::filesystem::path loadable_;
    intptr_t token_ = -1;  // what keeps the copy
};
PrivateCopy make_private_copy(const std::filesystem::path& library);

// How plug-in libraries are named: libglow_line.so, glow_line.dll.
std::string library_file_name(const std::string& plugin);
bool is_library_file_name(const std::filesystem::path& file);
// The plug-in name for a library file: libglow_line.so and glow_line.dll give glow_line.
std::string plugin_name_of(const std::filesystem::path& library);
// Between the folders of KIVO_VIZ_PLUGIN_PATH: ':' or ';'.
char path_list_separator();
// The running program's file, empty when it cannot be told.
std::filesystem::path running_program();
// The file of the loaded module (program or library) that holds `address`, a
// link to it followed, as the module's folder is where its own files lie;
// empty when it cannot be told.
std::filesystem::path module_file(const void* address);
// The short name messages start with.
std::string program_name();
// The system's own plug-in folders, searched after the program's: none on
// Linux (no folder is compiled in); %ProgramFiles%\kivo-viz\plugins on Windows.
std::vector<std::filesystem::path> system_plugin_folders();

// The trust rule: why another user could change a folder or file (Linux: it is
// writable by every user, a sticky folder excepted, or belongs to a user who is
// neither the effective user nor root; Windows: it belongs to, or its access
// list lets change it, anyone but you, the administrators, the system and
// Windows' installer account). Empty
// when no other user can; links are followed, as their target is what loads.
std::string ownership_doubt(const std::filesystem::path& path);

// Memory pages, for guarded buffers.
enum class PageAccess { none, read, read_write };
size_t page_size();
// `bytes` (whole pages) of inaccessible memory; null when they cannot be had.
void* map_pages(size_t bytes);
bool set_page_access(void* start, size_t bytes, PageAccess access);
void unmap_pages(void* start, size_t bytes) noexcept;

// A child process with a time limit, for code that may crash or hang. Where
// the system can fork (Linux), the child is a copy of this process that runs
// `body` with the channel and ends; where it cannot (Windows), it is a new
// start of the running program with the same command line, which finds
// `request` and the channel with child_request, and anything it starts ends
// with it. The child writes to the parent through the channel; its standard
// output goes to standard error. Past `limit` it is killed.
struct ChildTask {
    std::function<void(intptr_t channel)> body;
    std::string request;  // not empty
};
struct ChildEnding {
    std::string report;      // all the child wrote to its channel
    bool timed_out = false;
    bool exited = false;     // ended by returning or exiting, with `exit_code`
    int exit_code = 0;
    std::string crash;       // otherwise what ended it ("Segmentation fault", "an access violation")
    std::string error;       // set when no child could be started
};
ChildEnding run_child(const ChildTask& task, std::chrono::milliseconds limit);
// In a child started again so: its request and channel; the request is empty
// in any other process.
struct ChildRequest {
    std::string request;
    intptr_t channel = -1;
};
ChildRequest child_request();
// Writes all of `text` to a child's channel; safe inside a fault handler.
void write_channel(intptr_t channel, const char* text, size_t length) noexcept;
// From now on a stray memory access calls `handler` with how the memory was
// touched ("read", "wrote", "ran", or "touched" where the system does not
// tell), its address and the system's word for the fault; the process then
// ends with `exit_code`. The handler runs in a signal or exception context: it
// may not allocate or lock.
using FaultHandler = void (*)(const char* access, uintptr_t address, const char* fault);
void on_memory_fault(FaultHandler handler, int exit_code);

// The machine.
int processor_count();
// The one-minute load average, -1 where the system keeps none.
double load_average();

}  // namespace kivo::host::platform
