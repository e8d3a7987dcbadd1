#include "pixel_pool.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "cairo_canvas.h"

namespace zive::editor::cairo {

namespace {

// Pixel memory of released surfaces, kept for the next ones: a frame that
// rebuilds its caches makes surfaces of the sizes it just dropped, and fresh
// memory costs a page fault per page on top of its clearing. Once no surface
// is left (every editor closed) the memory goes back: a host should not
// carry a closed editor's frames.
class PixelPool {
public:
    static PixelPool& shared() {
        static PixelPool* pool = new PixelPool; // outlives every surface
        return *pool;
    }

    // A surface over pooled memory, cleared to transparent when asked.
    cairo_surface_t* create(int width, int height, bool clear) {
        const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
        if (stride <= 0) return nullptr;
        const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
        Block block = take(bytes);
        if (block.data == nullptr) {
            block.data = static_cast<unsigned char*>(std::malloc(bytes));
            block.capacity = bytes;
            if (block.data == nullptr) return nullptr;
        }
        if (clear) std::memset(block.data, 0, bytes);
        cairo_surface_t* s = cairo_image_surface_create_for_data(block.data, CAIRO_FORMAT_ARGB32, width, height, stride);
        auto* held = new (std::nothrow) Block(block);
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS || held == nullptr ||
            cairo_surface_set_user_data(s, &key, held, &PixelPool::release) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            delete held;
            give(block, false);
            return nullptr;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        ++live_;
        return s;
    }

    std::size_t held_bytes() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }

private:
    struct Block {
        unsigned char* data = nullptr;
        std::size_t capacity = 0;
    };
    static constexpr std::size_t max_blocks = 16;
    static constexpr std::size_t max_bytes = std::size_t{128} << 20;

    static void release(void* p) {
        auto* block = static_cast<Block*>(p);
        shared().give(*block, true);
        delete block;
    }

    Block take(std::size_t bytes) {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::size_t best = blocks_.size();
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            if (blocks_[i].capacity >= bytes && blocks_[i].capacity <= 2 * bytes + 65536 &&
                (best == blocks_.size() || blocks_[i].capacity < blocks_[best].capacity)) {
                best = i;
            }
        }
        if (best == blocks_.size()) return {};
        const Block b = blocks_[best];
        held_ -= b.capacity;
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(best));
        return b;
    }

    void give(Block b, bool was_live) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (was_live) --live_;
        blocks_.push_back(b);
        held_ += b.capacity;
        while (!blocks_.empty() && (live_ == 0 || blocks_.size() > max_blocks || held_ > max_bytes)) {
            held_ -= blocks_.front().capacity;
            std::free(blocks_.front().data);
            blocks_.erase(blocks_.begin());
        }
    }

    static inline const cairo_user_data_key_t key{};
    std::mutex mutex_;
    std::vector<Block> blocks_;
    std::size_t held_ = 0;
    std::size_t live_ = 0;  // surfaces over pooled memory not yet released
};


}  // namespace

cairo_surface_t* new_surface(int width, int height, bool clear) {
    if (width <= 0 || height <= 0) return nullptr;
    return PixelPool::shared().create(width, height, clear);
}

std::size_t pooled_pixel_bytes() { return PixelPool::shared().held_bytes(); }

}  // namespace zive::editor::cairo
