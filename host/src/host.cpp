#include "kivo/host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kivo::host {

namespace fs = std::filesystem;

namespace {

std::string text_field(const char* field, size_t width, const char* what) {
    const void* end = std::memchr(field, '\0', width);
    if (end == nullptr) throw LoadError(std::string("malformed info record: the ") + what + " field has no terminating zero");
    return std::string(field, static_cast<const char*>(end));
}

// memfd_create takes names of up to 249 bytes.
constexpr size_t kMemfdNameMost = 249;

// An open file descriptor, closed when it goes out of scope unless released.
struct Descriptor {
    int fd;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

void copy_contents(int from, int to, const fs::path& library) {
    constexpr size_t kChunk = size_t(1) << 20;
    for (;;) {
        const ssize_t sent = ::sendfile(to, from, nullptr, kChunk);
        if (sent > 0) continue;
        if (sent == 0) return;
        if (errno == EINTR) continue;
        throw LoadError("cannot make a private copy of " + library.string() + ": " + std::strerror(errno));
    }
}

// dlopen, with the loader's message on failure; `loaded` is what the loader is
// given, `library` what the user named, which the message speaks of.
void* load_or_throw(const std::string& loaded, const fs::path& library) {
    dlerror();
    void* handle = dlopen(loaded.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) return handle;
    const char* why = dlerror();
    std::string reason = why ? why : "unknown loader error";
    if (const size_t at = reason.find(loaded); at != std::string::npos && loaded != library.string())
        reason.replace(at, loaded.size(), library.string());
    throw LoadError(library.string() + " is not a loadable plug-in: " + reason);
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

PluginLibrary PluginLibrary::open(const fs::path& library) {
    std::error_code ec;
    if (!fs::exists(library, ec)) throw LoadError("no plug-in file at " + library.string());
    // A bare file name would make the loader search its own path; anchor it.
    const fs::path anchored = library.has_parent_path() ? library : fs::path(".") / library;
    return bind_loaded(load_or_throw(anchored.string(), library), -1, library);
}

PluginLibrary PluginLibrary::open_private(const fs::path& library) {
    Descriptor file(::open(library.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) {
        if (errno == ENOENT) throw LoadError("no plug-in file at " + library.string());
        throw LoadError("cannot open plug-in " + library.string() + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
        throw LoadError(library.string() + " is not a loadable plug-in: not a regular file");
    const std::string doubt = ownership_doubt(file.fd);
    if (!doubt.empty()) throw LoadError("refusing plug-in " + library.string() + ": it " + doubt);

    // The copy's name shows in /proc/<pid>/maps, so a reader of a crash report sees which plug-in it is.
    const std::string name = ("kivo:" + library.filename().string()).substr(0, kMemfdNameMost);
    Descriptor copy(::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (copy.fd < 0) throw LoadError("cannot make a private copy of " + library.string() + ": " + std::strerror(errno));
    copy_contents(file.fd, copy.fd, library);
    // Sealed, nothing in this process can change the copy once it is checked and loaded; an
    // older kernel without seals still loads it.
    ::fcntl(copy.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    void* handle = load_or_throw("/proc/self/fd/" + std::to_string(copy.fd), library);
    return bind_loaded(handle, copy.release(), library);
}

PluginLibrary PluginLibrary::bind_loaded(void* handle, int copy, const fs::path& library) {
    PluginLibrary plugin;
    plugin.handle_ = handle;
    plugin.copy_ = copy;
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
      copy_(std::exchange(other.copy_, -1)),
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
        copy_ = std::exchange(other.copy_, -1);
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
    // The loader knows the copy by its name, /proc/self/fd/N: while it is loaded, no other
    // copy may take the number N, or the loader would hand back this one.
    if (copy_ >= 0) ::close(std::exchange(copy_, -1));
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
    render(left, right, sample_count, frame.pixels.data(), frame.size);
}

void Visualiser::render(const float* left, const float* right, int32_t sample_count, uint8_t* pixels,
                        FrameSize size) {
    if (!running_) start(size);
    if (size != size_) {
        library_.resize(size.width, size.height);
        size_ = size;
    }
    library_.render(left, right, sample_count, pixels, size.width, size.height);
}

void Visualiser::stop() {
    if (!running_) return;
    running_ = false;
    library_.shutdown();
}

}  // namespace kivo::host
