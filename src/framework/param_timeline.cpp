/*
 * Queues a host's parameter changes for one block and applies them as processing reaches their
 * frames. add_step and add_ramp_point fill a lane per parameter, apply_at consumes the points due
 * and interpolates towards a ramp point still ahead, and end_block empties the lanes, carrying
 * over the last value of a lane not fully consumed. apply_all skips the timing and sets the final
 * values at once. The pending flag lets apply_at and apply_all return early when nothing waits.
 */
#include "framework/param_timeline.h"

#include <algorithm>

namespace zive::fw {

ParamTimeline::ParamTimeline(std::span<Param* const> params, uint32_t points_per_param)
    : lanes_(params.size())
{
    for (std::size_t i = 0; i < params.size(); ++i) {
        lanes_[i].param = params[i];
        // Storage is allocated here so that add never allocates. At least one point is needed,
        // because a full lane overwrites its last one.
        lanes_[i].points.resize(std::max<uint32_t>(points_per_param, 1));
    }
}

void ParamTimeline::add(uint32_t index, Point point) noexcept
{
    // A null parameter's lane never receives a point, so the other methods can use the pointer of
    // a lane with work without testing it.
    if (index >= lanes_.size() || !lanes_[index].param)
        return;
    Lane& lane = lanes_[index];
    if (lane.count == 0 && !lane.carried && !(lane.curve_known && lane.param->get() == lane.set_plain)) {
        // Someone else moved the parameter since the host's last point: the
        // curve starts from the value in force.
        lane.curve_last = lane.param->get_normalized();
        lane.curve_known = true;
        lane.set_plain = lane.param->get();
    }
    // Keeps frames in ascending order, which apply_at relies on: a point for frame 10 arriving
    // after one for frame 20 is moved to 20.
    if (lane.count > 0)
        point.frame = std::max(point.frame, lane.points[lane.count - 1].frame);
    // A full lane keeps its latest value: the last point moves on.
    if (lane.count == lane.points.size())
        lane.points[lane.count - 1] = point;
    else
        lane.points[lane.count++] = point;
    pending_ = true;
}

void ParamTimeline::add_step(uint32_t index, uint32_t frame, float plain) noexcept
{
    add(index, Point{frame, false, static_cast<double>(plain)});
}

void ParamTimeline::add_ramp_point(uint32_t index, uint32_t frame, double normalized) noexcept
{
    add(index, Point{frame, true, normalized});
}

float ParamTimeline::plain_of(const Lane& lane, const Point& point) const noexcept
{
    // Ramp points hold normalized values, steps hold plain ones.
    return point.ramp ? lane.param->from_normalized(point.value) : static_cast<float>(point.value);
}

double ParamTimeline::curve_at(const Lane& lane, uint32_t frame) const noexcept
{
    // Needs an unconsumed point in the lane; apply_at checks that before calling.
    const Point& next = lane.points[lane.used];
    // The value from before this block counts as sitting at frame -1. From 0 towards 1 at frame
    // 99, frame 49 gives 50/100, or 0.5.
    double x1 = -1.0;
    double y1 = lane.curve_last;
    if (lane.used > 0) {
        const Point& previous = lane.points[lane.used - 1];
        x1 = static_cast<double>(previous.frame);
        y1 = previous.ramp ? previous.value : lane.param->to_normalized(static_cast<float>(previous.value));
    }
    const double x2 = static_cast<double>(next.frame);
    // Two points on one frame leave no distance to divide by.
    if (!(x2 > x1))
        return next.value;
    // Exact wherever the curve's values at whole frames are: a straight line
    // sampled from any pair of its points gives the same value here.
    return y1 + (next.value - y1) * (static_cast<double>(frame) - x1) / (x2 - x1);
}

bool ParamTimeline::set(Lane& lane, float plain) noexcept
{
    const float before = lane.param->get();
    lane.param->set(plain);
    // Read back because Param::set may clamp or snap. add later compares this with the current
    // value to notice a change made elsewhere.
    lane.set_plain = lane.param->get();
    return lane.set_plain != before;
}

bool ParamTimeline::apply_at(uint32_t frame) noexcept
{
    if (!pending_)
        return false;
    bool changed = false;
    bool waiting = false;
    for (Lane& lane : lanes_) {
        if (!lane.carried && lane.used == lane.count)
            continue;
        bool have = false;
        float plain = 0.0f;
        // The carried value goes first, so a point already due in this block overrides it.
        if (lane.carried) {
            plain = lane.carried_plain;
            have = true;
            lane.carried = false;
        }
        // When several points are due, the last one wins and the parameter is set once.
        while (lane.used < lane.count && lane.points[lane.used].frame <= frame) {
            plain = plain_of(lane, lane.points[lane.used]);
            have = true;
            ++lane.used;
        }
        // A ramp ahead moves the value now; a step ahead leaves it alone until its frame.
        if (lane.used < lane.count && lane.points[lane.used].ramp) {
            plain = lane.param->from_normalized(curve_at(lane, frame));
            have = true;
        }
        if (have && set(lane, plain))
            changed = true;
        waiting = waiting || lane.used < lane.count;
    }
    pending_ = waiting;
    return changed;
}

void ParamTimeline::end_block() noexcept
{
    bool waiting = false;
    for (Lane& lane : lanes_) {
        if (lane.count > 0) {
            const Point& last = lane.points[lane.count - 1];
            // The block ended before these points were reached; the last value is kept for the
            // next apply_at.
            if (lane.used < lane.count) {
                lane.carried = true;
                lane.carried_plain = plain_of(lane, last);
            }
            if (last.ramp) {
                lane.curve_last = last.value;
                lane.curve_known = true;
            }
        }
        lane.count = lane.used = 0;
        waiting = waiting || lane.carried;
    }
    pending_ = waiting;
}

void ParamTimeline::apply_all() noexcept
{
    if (!pending_)
        return;
    // Reduces each lane's unconsumed points to their last value, which the loop then sets.
    end_block();
    for (Lane& lane : lanes_) {
        if (lane.carried) {
            set(lane, lane.carried_plain);
            lane.carried = false;
        }
    }
    pending_ = false;
}

}  // namespace zive::fw
