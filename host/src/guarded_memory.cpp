/*
 * Places a buffer so that its end falls exactly on a page boundary, with one extra page on each
 * side whose access is left as map_pages set it. The gap before the data is filled with a pattern,
 * and a later check of it shows whether something wrote just ahead of the data. Access changes
 * cover the whole pages in between, gap included.
 */
#include "kivo/guarded_memory.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "kivo/platform.h"

namespace kivo::host {

namespace {

constexpr uint8_t kSlackPattern = 0xA5;

using platform::page_size;
using platform::PageAccess;

size_t round_up_to_pages(size_t bytes) {
    const size_t page = page_size();
    return (bytes + page - 1) / page * page;
}

void protect(uint8_t* start, size_t bytes, PageAccess access) {
    if (!platform::set_page_access(start, bytes, access)) throw std::bad_alloc();
}

}  // namespace

GuardedBuffer::GuardedBuffer(size_t bytes) : size_(bytes) {
    const size_t page = page_size();
    const size_t usable = round_up_to_pages(bytes);
    // Rounding up a size near SIZE_MAX wraps to a small number, which the first test catches; the
    // second keeps the two extra pages from wrapping the total.
    if (usable < bytes || usable > SIZE_MAX - 2 * page) throw std::bad_alloc();
    mapping_size_ = usable + 2 * page;
    void* mapping = platform::map_pages(mapping_size_);
    if (mapping == nullptr) throw std::bad_alloc();
    mapping_ = static_cast<uint8_t*>(mapping);
    uint8_t* usable_start = mapping_ + page;
    // A constructor that throws gets no destructor call, so the mapping has to be released here.
    try {
        protect(usable_start, usable, PageAccess::read_write);
    } catch (...) {
        release();
        throw;
    }
    // With 4096-byte pages, 10 bytes start 4086 into the usable page. A size that is a multiple of
    // 4 keeps the data aligned for floats.
    data_ = usable_start + usable - bytes;
    std::memset(usable_start, kSlackPattern, usable - bytes);
}

GuardedBuffer::GuardedBuffer(GuardedBuffer&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mapping_size_(std::exchange(other.mapping_size_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

GuardedBuffer& GuardedBuffer::operator=(GuardedBuffer&& other) noexcept {
    if (this != &other) {
        release();
        mapping_ = std::exchange(other.mapping_, nullptr);
        mapping_size_ = std::exchange(other.mapping_size_, 0);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

GuardedBuffer::~GuardedBuffer() { release(); }

void GuardedBuffer::release() noexcept {
    if (mapping_ != nullptr) platform::unmap_pages(mapping_, mapping_size_);
    mapping_ = nullptr;
    mapping_size_ = 0;
}

void GuardedBuffer::make_read_only() {
    protect(mapping_ + page_size(), mapping_size_ - 2 * page_size(), PageAccess::read);
}

void GuardedBuffer::make_writable() {
    protect(mapping_ + page_size(), mapping_size_ - 2 * page_size(), PageAccess::read_write);
}

bool GuardedBuffer::front_slack_intact() const {
    for (const uint8_t* p = mapping_ + page_size(); p < data_; ++p)
        if (*p != kSlackPattern) return false;
    return true;
}

// A count below 1 gives an empty buffer. With count 4 and 2 values available, 8 of the 16 bytes
// are copied and the rest are not written here.
GuardedBuffer read_only_samples(const float* values, size_t available, int32_t count) {
    GuardedBuffer samples(count > 0 ? size_t(count) * sizeof(float) : 0);
    const size_t copied = std::min(samples.size(), available * sizeof(float));
    if (copied > 0) std::memcpy(samples.data(), values, copied);
    // This has to follow the copy, as the pages refuse writes from here on.
    samples.make_read_only();
    return samples;
}

}  // namespace kivo::host
