#include "kivo/host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

// The pack's plug-ins in listing order, comma-separated, from the build's list.
#ifndef KIVO_VIZ_PACK
#define KIVO_VIZ_PACK ""
#endif
#ifndef KIVO_VIZ_BUILD_PLUGIN_DIR
#define KIVO_VIZ_BUILD_PLUGIN_DIR ""
#endif
#ifndef KIVO_VIZ_INSTALLED_PLUGIN_DIR
#define KIVO_VIZ_INSTALLED_PLUGIN_DIR ""
#endif
// The installed plug-in folder relative to the installed programs' folder.
#ifndef KIVO_VIZ_PLUGIN_DIR_FROM_PROGRAM
#define KIVO_VIZ_PLUGIN_DIR_FROM_PROGRAM ""
#endif

namespace kivo::host {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPluginPathVariable = "KIVO_VIZ_PLUGIN_PATH";
constexpr std::string_view kPack = KIVO_VIZ_PACK;

std::string text_field(const char* field, size_t width, const char* what) {
    const void* end = std::memchr(field, '\0', width);
    if (end == nullptr) throw LoadError(std::string("malformed info record: the ") + what + " field has no terminating zero");
    return std::string(field, static_cast<const char*>(end));
}

void add_folders_from(const char* list, std::vector<fs::path>& folders) {
    if (list == nullptr) return;
    std::string text(list);
    size_t start = 0;
    while (start <= text.size()) {
        const size_t colon = std::min(text.find(':', start), text.size());
        if (colon > start) folders.emplace_back(text.substr(start, colon - start));
        start = colon + 1;
    }
}

// The place of a name in the pack; every name outside it ranks after the pack.
int pack_rank(std::string_view name) {
    int rank = 0;
    for (size_t start = 0; start < kPack.size(); ++rank) {
        const size_t comma = std::min(kPack.find(',', start), kPack.size());
        if (kPack.substr(start, comma - start) == name) return rank;
        start = comma + 1;
    }
    return rank;
}

// Where an installed program finds the plug-ins installed with it, read from
// its own location so that a moved install still finds them.
fs::path plugin_dir_beside_program() {
    if (!*KIVO_VIZ_PLUGIN_DIR_FROM_PROGRAM) return {};
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const fs::path folder = (program.parent_path() / KIVO_VIZ_PLUGIN_DIR_FROM_PROGRAM).lexically_normal();
    return fs::is_directory(folder, ec) ? folder : fs::path();
}

template <class Fn>
Fn bind(void* handle, const char* symbol, const fs::path& library) {
    dlerror();
    void* address = dlsym(handle, symbol);
    if (address == nullptr) {
        throw LoadError(library.string() + " is not a Kivo plug-in: it lacks the entry point " + symbol);
    }
    return reinterpret_cast<Fn>(address);
}

}  // namespace

PluginInfo parse_info(const kivo_viz_info& record) {
    PluginInfo info;
    info.name = text_field(record.name, sizeof record.name, "name");
    info.author = text_field(record.author, sizeof record.author, "author");
    info.version = text_field(record.version, sizeof record.version, "version");
    info.tail_value = record.tail_value;
    return info;
}

SearchPath default_search_path(const std::vector<fs::path>& extra) {
    SearchPath search{extra};
    add_folders_from(std::getenv(kPluginPathVariable), search.folders);
    const fs::path beside_program = plugin_dir_beside_program();
    if (!beside_program.empty()) search.folders.push_back(beside_program);
    if (*KIVO_VIZ_BUILD_PLUGIN_DIR) search.folders.emplace_back(KIVO_VIZ_BUILD_PLUGIN_DIR);
    if (*KIVO_VIZ_INSTALLED_PLUGIN_DIR && fs::path(KIVO_VIZ_INSTALLED_PLUGIN_DIR) != beside_program)
        search.folders.emplace_back(KIVO_VIZ_INSTALLED_PLUGIN_DIR);
    return search;
}

bool looks_like_path(const std::string& name_or_path) {
    return name_or_path.find('/') != std::string::npos || fs::path(name_or_path).has_extension();
}

std::string plugin_name_of(const fs::path& library) {
    std::string stem = library.stem().string();
    if (stem.rfind("lib", 0) == 0) stem.erase(0, 3);
    return stem;
}

fs::path resolve_plugin(const std::string& name_or_path, const SearchPath& search) {
    if (name_or_path.empty()) throw LoadError("no plug-in named");
    if (looks_like_path(name_or_path)) {
        std::error_code ec;
        if (!fs::is_regular_file(name_or_path, ec)) throw LoadError("no plug-in file at " + name_or_path);
        return fs::path(name_or_path);
    }
    std::string file = "lib";
    file += name_or_path;
    file += ".so";
    for (const fs::path& folder : search.folders) {
        std::error_code ec;
        const fs::path candidate = folder / file;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    std::string message = "no plug-in named '" + name_or_path + "' (looked for " + file + " in";
    if (search.folders.empty()) message += " no folder: set KIVO_VIZ_PLUGIN_PATH";
    for (const fs::path& folder : search.folders) {
        message += ' ';
        message += folder.string();
    }
    throw LoadError(message + ")");
}

std::vector<fs::path> find_plugins(const SearchPath& search) {
    std::vector<fs::path> found;
    std::vector<std::string> names;
    for (const fs::path& folder : search.folders) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& file = it->path();
            if (file.extension() != ".so" || file.filename().string().rfind("lib", 0) != 0) continue;
            const std::string name = plugin_name_of(file);
            if (std::find(names.begin(), names.end(), name) != names.end()) continue;
            names.push_back(name);
            found.push_back(file);
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        const std::string na = plugin_name_of(a), nb = plugin_name_of(b);
        const int ra = pack_rank(na), rb = pack_rank(nb);
        return ra != rb ? ra < rb : na < nb;
    });
    return found;
}

PluginLibrary PluginLibrary::open(const fs::path& library) {
    std::error_code ec;
    if (!fs::exists(library, ec)) throw LoadError("no plug-in file at " + library.string());
    // A bare file name would make the loader search its own path; anchor it.
    const fs::path anchored = library.has_parent_path() ? library : fs::path(".") / library;
    dlerror();
    void* handle = dlopen(anchored.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        throw LoadError(library.string() + " is not a loadable plug-in: " + (why ? why : "unknown loader error"));
    }
    PluginLibrary plugin;
    plugin.handle_ = handle;
    plugin.path_ = library;
    // From here on the destructor unloads the library should binding fail.
    plugin.get_info_ = bind<kivo_viz_get_info_fn>(handle, "kivo_viz_get_info", library);
    plugin.init_ = bind<kivo_viz_init_fn>(handle, "kivo_viz_init", library);
    plugin.resize_ = bind<kivo_viz_resize_fn>(handle, "kivo_viz_resize", library);
    plugin.render_ = bind<kivo_viz_render_fn>(handle, "kivo_viz_render", library);
    plugin.shutdown_ = bind<kivo_viz_shutdown_fn>(handle, "kivo_viz_shutdown", library);
    kivo_viz_info record;
    std::memset(&record, 0, sizeof record);
    plugin.get_info_(&record);
    try {
        plugin.info_ = parse_info(record);
    } catch (const LoadError& e) {
        throw LoadError(library.string() + ": " + e.what());
    }
    return plugin;
}

PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)),
      info_(std::move(other.info_)),
      get_info_(std::exchange(other.get_info_, nullptr)),
      init_(std::exchange(other.init_, nullptr)),
      resize_(std::exchange(other.resize_, nullptr)),
      render_(std::exchange(other.render_, nullptr)),
      shutdown_(std::exchange(other.shutdown_, nullptr)) {}

PluginLibrary& PluginLibrary::operator=(PluginLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
        info_ = std::move(other.info_);
        get_info_ = std::exchange(other.get_info_, nullptr);
        init_ = std::exchange(other.init_, nullptr);
        resize_ = std::exchange(other.resize_, nullptr);
        render_ = std::exchange(other.render_, nullptr);
        shutdown_ = std::exchange(other.shutdown_, nullptr);
    }
    return *this;
}

PluginLibrary::~PluginLibrary() { close(); }

void PluginLibrary::close() noexcept {
    get_info_ = nullptr;
    init_ = nullptr;
    resize_ = nullptr;
    render_ = nullptr;
    shutdown_ = nullptr;
    if (handle_ != nullptr) dlclose(std::exchange(handle_, nullptr));
}

void Frame::set_size(FrameSize new_size) {
    size = new_size;
    const size_t count = size.width > 0 && size.height > 0 ? size_t(size.width) * size_t(size.height) * 4 : 0;
    pixels.assign(count, 0);
}

Visualiser::Visualiser(PluginLibrary library) : library_(std::move(library)) {}

Visualiser::Visualiser(Visualiser&& other) noexcept
    : library_(std::move(other.library_)),
      running_(std::exchange(other.running_, false)),
      size_(other.size_) {}

Visualiser::~Visualiser() { stop(); }

void Visualiser::start(FrameSize size) {
    if (running_) stop();
    library_.init(size.width, size.height);
    running_ = true;
    size_ = size;
}

void Visualiser::render(const float* left, const float* right, int32_t sample_count, Frame& frame) {
    if (!running_) start(frame.size);
    if (frame.size != size_) {
        library_.resize(frame.size.width, frame.size.height);
        size_ = frame.size;
    }
    library_.render(left, right, sample_count, frame.pixels.data(), frame.size.width, frame.size.height);
}

void Visualiser::stop() {
    if (!running_) return;
    running_ = false;
    library_.shutdown();
}

}  // namespace kivo::host
