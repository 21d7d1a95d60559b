// On Windows a DLL's heap calls go to the C runtime's DLL through the DLL's own
// import table, which nothing in this program can define. So the counter
// rewrites, in every module loaded when counting starts (the plug-in among
// them), the table's entries for msvcrt's heap functions to counting ones
// that forward to msvcrt; what was rewritten stays so, and counts only while
// counting is on.
#include <windows.h>
#include <psapi.h>

#include <cstdlib>
#include <cstring>

#include "kivo/allocation_counter.h"

namespace {

volatile bool gCounting = false;
volatile long gCalls = 0;

inline void note_call() {
    if (gCounting) gCalls = gCalls + 1;
}

using Malloc = void* (*)(size_t);
using Calloc = void* (*)(size_t, size_t);
using Realloc = void* (*)(void*, size_t);
using Free = void (*)(void*);
using AlignedMalloc = void* (*)(size_t, size_t);

Malloc gMalloc;
Calloc gCalloc;
Realloc gRealloc;
Free gFree;
AlignedMalloc gAlignedMalloc;
Free gAlignedFree;

void* counting_malloc(size_t size) {
    note_call();
    return gMalloc(size);
}
void* counting_calloc(size_t count, size_t size) {
    note_call();
    return gCalloc(count, size);
}
void* counting_realloc(void* pointer, size_t size) {
    note_call();
    return gRealloc(pointer, size);
}
void counting_free(void* pointer) {
    if (pointer != nullptr) note_call();
    gFree(pointer);
}
void* counting_aligned_malloc(size_t size, size_t alignment) {
    note_call();
    return gAlignedMalloc(size, alignment);
}
void counting_aligned_free(void* pointer) {
    if (pointer != nullptr) note_call();
    gAlignedFree(pointer);
}

struct Replacement {
    const char* name;
    void* counting;
};
const Replacement kReplacements[] = {
    {"malloc", reinterpret_cast<void*>(counting_malloc)},         {"calloc", reinterpret_cast<void*>(counting_calloc)},
    {"realloc", reinterpret_cast<void*>(counting_realloc)},       {"free", reinterpret_cast<void*>(counting_free)},
    {"_aligned_malloc", reinterpret_cast<void*>(counting_aligned_malloc)},
    {"_aligned_free", reinterpret_cast<void*>(counting_aligned_free)},
};

bool bind_runtime() {
    HMODULE runtime = GetModuleHandleW(L"msvcrt.dll");
    if (runtime == nullptr) return false;
    auto find = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(runtime, name)); };
    gMalloc = reinterpret_cast<Malloc>(find("malloc"));
    gCalloc = reinterpret_cast<Calloc>(find("calloc"));
    gRealloc = reinterpret_cast<Realloc>(find("realloc"));
    gFree = reinterpret_cast<Free>(find("free"));
    gAlignedMalloc = reinterpret_cast<AlignedMalloc>(find("_aligned_malloc"));
    gAlignedFree = reinterpret_cast<Free>(find("_aligned_free"));
    return gMalloc && gCalloc && gRealloc && gFree && gAlignedMalloc && gAlignedFree;
}

// The module's import entries for msvcrt's heap functions, pointed at the counting ones.
void redirect_imports(HMODULE module) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
    const auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return;
    for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); import->Name != 0; ++import) {
        if (_stricmp(reinterpret_cast<const char*>(base + import->Name), "msvcrt.dll") != 0 || import->OriginalFirstThunk == 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
        auto* entries = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++entries) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const char* name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
            for (const Replacement& r : kReplacements) {
                if (std::strcmp(name, r.name) != 0) continue;
                DWORD old = 0;
                if (!VirtualProtect(&entries->u1.Function, sizeof entries->u1.Function, PAGE_READWRITE, &old)) break;
                entries->u1.Function = reinterpret_cast<ULONG_PTR>(r.counting);
                VirtualProtect(&entries->u1.Function, sizeof entries->u1.Function, old, &old);
            }
        }
    }
}

void redirect_every_module() {
    HMODULE modules[1024];
    DWORD bytes = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes)) return;
    for (DWORD i = 0; i < bytes / sizeof(HMODULE) && i < 1024; ++i) redirect_imports(modules[i]);
}

}  // namespace

namespace kivo::check {

bool allocation_counting_ready() {
    if (!bind_runtime()) return false;
    // Proves that the counter sees a call through an import table: this program's own.
    start_counting_allocations();
    void* (*volatile allocate)(size_t) = std::malloc;
    void (*volatile release)(void*) = std::free;
    release(allocate(64));
    return stop_counting_allocations() == 2;
}

void start_counting_allocations() {
    redirect_every_module();
    gCalls = 0;
    gCounting = true;
}

long stop_counting_allocations() {
    gCounting = false;
    return gCalls;
}

}  // namespace kivo::check
