// The host library's one platform seam: what Linux and Windows do differently,
// as plain functions. platform_linux.cpp and platform_windows.cpp implement it
// side by side; the host library and the validator call only these, so no
// caller meets a system header or an #ifdef.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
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
// Windows: a file in a per-process temporary folder, removed at exit.
struct PrivateCopy {
    std::filesystem::path loadable;  // what to give load_library
    intptr_t token = -1;             // what keeps the copy, until discarded
};
PrivateCopy make_private_copy(const std::filesystem::path& library);
// After the copy's library is unloaded.
void discard_private_copy(PrivateCopy& copy) noexcept;

// How plug-in libraries are named: libglow_line.so, glow_line.dll.
std::string library_file_name(const std::string& plugin);
bool is_library_file_name(const std::filesystem::path& file);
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

// The machine.
int processor_count();
// The one-minute load average, -1 where the system keeps none.
double load_average();

}  // namespace kivo::host::platform
