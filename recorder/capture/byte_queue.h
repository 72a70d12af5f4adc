// A single-producer single-consumer queue of bytes over one block allocated
// up front: the sound thread pushes captured PCM, the take writer thread
// takes it off in large pieces. Neither side ever blocks, waits or
// allocates. Positions count bytes since the start and never wrap (64 bits);
// the producer publishes its position with release and the consumer reads
// it with acquire, and the other way round, so the bytes between them are
// always fully written before they are read, and never overwritten before
// they are taken.
#ifndef VEXA_CAPTURE_BYTE_QUEUE_H
#define VEXA_CAPTURE_BYTE_QUEUE_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace vexa::capture {

class ByteQueue {
public:
    // Owner, while neither side runs: allocates `capacity` bytes (false when
    // the memory cannot be had) and empties the queue; release() frees them.
    bool allocate(size_t capacity) {
        data_.reset(capacity > 0 ? new (std::nothrow) unsigned char[capacity] : nullptr);
        capacity_ = data_ ? capacity : 0;
        write_.store(0, std::memory_order_relaxed);
        read_.store(0, std::memory_order_relaxed);
        return data_ != nullptr;
    }
    void release() {
        data_.reset();
        capacity_ = 0;
    }
    size_t capacity() const { return capacity_; }

    // Producer: queues all `bytes` bytes, or none of them and returns false
    // when they do not fit in the room left.
    bool push(const unsigned char* data, size_t bytes) {
        if (bytes == 0) return true;
        const uint64_t w = write_.load(std::memory_order_relaxed);
        const uint64_t r = read_.load(std::memory_order_acquire);
        if (bytes > capacity_ - static_cast<size_t>(w - r)) return false;
        const size_t at = static_cast<size_t>(w % capacity_);
        const size_t first = std::min(bytes, capacity_ - at);
        std::memcpy(data_.get() + at, data, first);
        std::memcpy(data_.get(), data + first, bytes - first);
        write_.store(w + bytes, std::memory_order_release);
        return true;
    }

    // Bytes waiting to be taken: exact on the consumer's side; on the
    // producer's side it may still count bytes just taken.
    size_t readable() const {
        return static_cast<size_t>(write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed));
    }
    // Consumer: the oldest waiting bytes that lie in one piece of memory, at
    // most `max` of them; they stay valid until pop() takes them.
    struct Span {
        const unsigned char* data;
        size_t bytes;
    };
    Span front(size_t max) const {
        const uint64_t r = read_.load(std::memory_order_relaxed);
        const size_t waiting = static_cast<size_t>(write_.load(std::memory_order_acquire) - r);
        const size_t at = capacity_ == 0 ? 0 : static_cast<size_t>(r % capacity_);
        return {data_.get() + at, std::min({max, waiting, capacity_ - at})};
    }
    // Consumer: gives the oldest `bytes` waiting bytes back to the producer.
    void pop(size_t bytes) {
        read_.store(read_.load(std::memory_order_relaxed) + bytes, std::memory_order_release);
    }

private:
    std::unique_ptr<unsigned char[]> data_;
    size_t capacity_ = 0;
    alignas(64) std::atomic<uint64_t> write_{0};  // written by the producer only
    alignas(64) std::atomic<uint64_t> read_{0};   // written by the consumer only
};

}  // namespace vexa::capture

#endif
