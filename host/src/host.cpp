/*
 * Loads a plug-in library, looks up its five entry points, reads its info record and drives it
 * through init, resize, render and shutdown. PluginLibrary owns the loaded handle, the function
 * pointers and any private copy of the file; both ways of opening one end in bind_loaded.
 * Visualiser owns a PluginLibrary and remembers whether it is running and at what size, so a
 * render can start or resize the plug-in first. Its destructor stops the plug-in before the
 * library member is unloaded.
 */
#include "kivo/host.h"

#include <cstring>
#include <utility>

#include "kivo/platform.h"

namespace kivo::host {

namespace fs = std::filesystem;

namespace {

// The search is bounded by the field's width, so a field filled to its last byte without a zero
// raises LoadError instead of being read past its end.
std::string text_field(const char* field, size_t width, const char* what) {
    const void* end = std::memchr(field, '\0', width);
    if (end == nullptr) throw LoadError(std::string("malformed info record: the ") + what + " field has no terminating zero");
    return std::string(field, static_cast<const char*>(end));
}

// The loader's message on failure; `loaded` is what the loader is given,
// `library` what the user named, which the message speaks of.
void* load_or_throw(const fs::path& loaded, const fs::path& library) {
    std::string reason;
    void* handle = platform::load_library(loaded, reason);
    if (handle != nullptr) return handle;
    // The two paths differ for a private copy, and for a bare name that was anchored with "./".
    // Just the first mention in the message is replaced.
    if (const size_t at = reason.find(loaded.string()); at != std::string::npos && loaded != library)
        reason.replace(at, loaded.string().size(), library.string());
    throw LoadError(library.string() + " is not a loadable plug-in: " + reason);
}

template <class Fn>
Fn bind(void* handle, const char* symbol, const fs::path& library) {
    void* address = platform::find_symbol(handle, symbol);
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
    return bind_loaded(load_or_throw(anchored, library), platform::PrivateCopy{}, library);
}

PluginLibrary PluginLibrary::open_private(const fs::path& library) {
    platform::PrivateCopy copy = platform::make_private_copy(library);
    void* handle = load_or_throw(copy.loadable(), library);
    return bind_loaded(handle, std::move(copy), library);
}

// Takes over the handle and the copy before anything can throw, so that a missing entry point or a
// malformed record still ends in an unload. The copy is empty when the library was opened in
// place.
PluginLibrary PluginLibrary::bind_loaded(void* handle, platform::PrivateCopy copy, const fs::path& library) {
    PluginLibrary plugin;
    plugin.handle_ = handle;
    plugin.copy_ = std::move(copy);
    plugin.path_ = library;
    // From here on the destructor unloads the library should binding fail.
    plugin.get_info_ = bind<kivo_viz_get_info_fn>(handle, "kivo_viz_get_info", library);
    plugin.init_ = bind<kivo_viz_init_fn>(handle, "kivo_viz_init", library);
    plugin.resize_ = bind<kivo_viz_resize_fn>(handle, "kivo_viz_resize", library);
    plugin.render_ = bind<kivo_viz_render_fn>(handle, "kivo_viz_render", library);
    plugin.shutdown_ = bind<kivo_viz_shutdown_fn>(handle, "kivo_viz_shutdown", library);
    kivo_viz_info record;
    // A field the plug-in leaves untouched then reads as an empty string, not as stray stack
    // bytes.
    std::memset(&record, 0, sizeof record);
    plugin.get_info_(&record);
    // parse_info knows nothing of the file, so its message gets the path added here.
    try {
        plugin.info_ = parse_info(record);
    } catch (const LoadError& e) {
        throw LoadError(library.string() + ": " + e.what());
    }
    return plugin;
}

PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      copy_(std::move(other.copy_)),
      path_(std::move(other.path_)),
      info_(std::move(other.info_)),
      get_info_(std::exchange(other.get_info_, nullptr)),
      init_(std::exchange(other.init_, nullptr)),
      resize_(std::exchange(other.resize_, nullptr)),
      render_(std::exchange(other.render_, nullptr)),
      shutdown_(std::exchange(other.shutdown_, nullptr)) {}

// Unloads the library held so far before taking the other one. The source is left with a null
// handle, so its own close() unloads nothing.
PluginLibrary& PluginLibrary::operator=(PluginLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        copy_ = std::move(other.copy_);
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

// The pointers lead into the library's code and would dangle after the unload. A repeated call
// finds a null handle and skips it.
void PluginLibrary::close() noexcept {
    get_info_ = nullptr;
    init_ = nullptr;
    resize_ = nullptr;
    render_ = nullptr;
    shutdown_ = nullptr;
    if (handle_ != nullptr) platform::unload_library(std::exchange(handle_, nullptr));
    // Only once the library is unloaded.
    copy_ = platform::PrivateCopy{};
}

void Frame::set_size(FrameSize new_size) {
    size = new_size;
    // Four bytes a pixel, widened before multiplying: 3840 by 2160 needs 33177600 bytes. A side
    // below 1 gives no pixels, though size keeps the values it was given.
    const size_t count = size.width > 0 && size.height > 0 ? size_t(size.width) * size_t(size.height) * 4 : 0;
    pixels.assign(count, 0);
}

Visualiser::Visualiser(PluginLibrary library) : library_(std::move(library)) {}

// Clearing running_ in the source keeps its destructor from calling shutdown on a library it no
// longer holds.
Visualiser::Visualiser(Visualiser&& other) noexcept
    : library_(std::move(other.library_)),
      running_(std::exchange(other.running_, false)),
      size_(other.size_) {}

Visualiser::~Visualiser() { stop(); }

void Visualiser::start(FrameSize size) {
    // Starting again shuts the plug-in down first, so two inits do not follow each other without a
    // shutdown between them.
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
    // start() records the size, so a first render needs no resize. After a start at 64x48, a
    // render at 80x48 calls resize(80, 48) once, and later renders at that size go straight
    // through.
    if (!running_) start(size);
    if (size != size_) {
        library_.resize(size.width, size.height);
        size_ = size;
    }
    library_.render(left, right, sample_count, pixels, size.width, size.height);
}

void Visualiser::stop() {
    if (!running_) return;
    // Cleared before the call, so a second stop(), such as the destructor's, returns at once.
    running_ = false;
    library_.shutdown();
}

}  // namespace kivo::host
