// The host's parameter changes of one block at the frames they were meant
// for. The adapter adds them as its format delivers them; the plug-in takes
// them on a grid of its own stream (apply_at), so that where a change lands
// does not depend on how the host cuts its blocks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "framework/param.h"

namespace zive::fw {

class ParamTimeline {
public:
    // [main-thread] For the plug-in's parameter list (kept by reference, in
    // its order); allocates room for points_per_param points each.
    explicit ParamTimeline(std::span<Param* const> params, uint32_t points_per_param = 1024);

    // Everything below is [audio-thread] (or wherever the adapter's process
    // and flush run, never concurrently) and allocates nothing.

    // A value that holds from `frame` on (a step; plain units). A change for a
    // frame before the parameter's last one is taken at that last frame.
    void add_step(uint32_t index, uint32_t frame, float plain) noexcept;
    // A point of a piecewise-linear curve of normalised values: the curve runs
    // straight to it from the parameter's previous point, or from the value
    // in force at frame -1 for the block's first, and holds after the last.
    void add_ramp_point(uint32_t index, uint32_t frame, double normalized) noexcept;

    // Points of this block, or values carried from the last, wait.
    bool pending() const noexcept { return pending_; }
    // Sets each parameter to its value at `frame` of the block: the last
    // step at or before it, or its curve there; what the last block left
    // waiting comes first. Frames increase within a block. True when a value
    // changed.
    bool apply_at(uint32_t frame) noexcept;
    // After the block's last apply_at: the block's points are used up, and
    // the values they leave are taken at the next block's first apply_at.
    void end_block() noexcept;
    // Every waiting value now (a flush, a reset, a block without a grid).
    void apply_all() noexcept;

private:
    struct Point {
        uint32_t frame;
        bool ramp;
        double value;  // normalised for a ramp, plain for a step
    };
    struct Lane {
        Param* param = nullptr;
        std::vector<Point> points;
        uint32_t count = 0;
        uint32_t used = 0;        // points at or before the last apply_at
        bool carried = false;     // a value left by the last block
        float carried_plain = 0.0f;
        // The curve's value at the end of the last block and what the
        // timeline last set, to see whether anyone else moved the parameter.
        double curve_last = 0.0;
        float set_plain = 0.0f;
        bool curve_known = false;
    };

    void add(uint32_t index, Point point) noexcept;
    float plain_of(const Lane& lane, const Point& point) const noexcept;
    // The value at `frame` of the curve from the lane's last used point (or
    // frame -1) to its next one.
    double curve_at(const Lane& lane, uint32_t frame) const noexcept;
    bool set(Lane& lane, float plain) noexcept;

    std::vector<Lane> lanes_;
    bool pending_ = false;
};

}  // namespace zive::fw
