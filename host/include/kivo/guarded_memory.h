// Memory that faults on the first stray access: a block of bytes whose last
// byte lies flush against an inaccessible page, with another inaccessible page
// before it. For handing plug-ins frame buffers and sample arrays in tests,
// fuzzers and the validator, where a write past the end must not go unnoticed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivo::host {

class GuardedBuffer {
public:
    // `bytes` usable bytes ending exactly at a no-access page. The start is
    // aligned to the largest power of two (up to a page) that divides `bytes`,
    // so a buffer of n floats is float-aligned. With 0 bytes, data() points at
    // the guard page itself: any access at all faults. Throws std::bad_alloc
    // when the pages cannot be mapped.
    explicit GuardedBuffer(size_t bytes);
    GuardedBuffer(GuardedBuffer&& other) noexcept;
    GuardedBuffer& operator=(GuardedBuffer&& other) noexcept;
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    ~GuardedBuffer();

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

    template <class T>
    T* as() { return reinterpret_cast<T*>(data_); }
    template <class T>
    const T* as() const { return reinterpret_cast<const T*>(data_); }

    // Makes the bytes read-only, so any write faults (for arrays a callee
    // must only read), or writable again.
    void make_read_only();
    void make_writable();

    // The bytes between the leading guard page and data() are filled with a
    // fixed pattern when the buffer is made; false once anything wrote there,
    // which catches a write just before the start that the page cannot.
    bool front_slack_intact() const;

private:
    void release() noexcept;

    uint8_t* mapping_ = nullptr;  // leading guard page, usable pages, trailing guard page
    size_t mapping_size_ = 0;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// One channel of samples for a callee that must only read it: a read-only
// guarded array of exactly `count` floats (none when count < 1, so any access
// faults), copied from the first of `available` values (the rest zero).
GuardedBuffer read_only_samples(const float* values, size_t available, int32_t count);

}  // namespace kivo::host
