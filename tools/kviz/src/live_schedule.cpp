/*
 * Decides which frames to render from what the listener is hearing. heard_sample estimates the
 * position from the last anchor and the clock, LiveTimeline turns that into a frame and back, and
 * FrameSchedule hands out the frames due since its previous plan.
 */
#include "kviz/live_schedule.h"

#include <algorithm>

namespace kivo::kviz {

int64_t heard_sample(const HeardAnchor& anchor, uint64_t now, double ticks_per_second, int32_t sample_rate) {
    // The comparison also keeps the unsigned subtraction below from wrapping.
    if (anchor.frozen || now <= anchor.since) return anchor.sample;
    const double elapsed = double(now - anchor.since) / ticks_per_second * double(sample_rate);
    // Past what the device was given the sound has stopped (a stalled or closing device).
    const double ahead = std::min(elapsed, double(std::max<int64_t>(anchor.reach, 0)));
    return anchor.sample + static_cast<int64_t>(ahead);
}

LiveTimeline::LiveTimeline(const host::FrameTiming& timing, int64_t span_samples, bool loop)
    : timing_(timing), span_samples_(std::max<int64_t>(span_samples, 1)), loop_(loop) {}

int64_t LiveTimeline::frame_heard(int64_t heard) const {
    heard = std::max<int64_t>(heard, 0);
    if (!loop_) return timing_.frame_at(std::min(heard, span_samples_ - 1));
    // Frame numbers keep growing over the laps, while the timing sees just the offset within one
    // lap.
    return heard / span_samples_ * frames_per_lap() + timing_.frame_at(heard % span_samples_);
}

host::SampleRange LiveTimeline::block(int64_t frame) const {
    return timing_.block(loop_ ? frame % frames_per_lap() : frame);
}

int64_t LiveTimeline::first_sample(int64_t frame) const {
    const int64_t lap = loop_ ? frame / frames_per_lap() : 0;
    return lap * span_samples_ + (block(frame).first - timing_.block(0).first);
}

FrameSchedule::FrameSchedule(int64_t preroll, int64_t catch_up_limit)
    : catch_up_{std::max<int64_t>(preroll, 0), std::max<int64_t>(catch_up_limit, 1)} {}

void FrameSchedule::seek(int64_t frame) {
    // The schedule goes back by the preroll: a seek to 100 with a preroll of 30 starts afresh at
    // 70.
    frame = std::max<int64_t>(frame, 0);
    next_ = std::max<int64_t>(frame - catch_up_.preroll, 0);
    restart_ = true;
}

RenderPlan FrameSchedule::plan(int64_t heard_frame) {
    RenderPlan plan;
    if (!restart_) {
        if (const std::optional<int64_t> fresh = catch_up_.restart_at(next_, heard_frame)) {
            next_ = *fresh;
            restart_ = true;
        }
    }
    plan.restart = restart_;
    plan.first = next_;
    // With next_ at 5 and frame 7 heard, frames 5 to 7 are due and next_ becomes 8. Asked again at
    // 7, the plan is empty.
    plan.end = std::max(next_, heard_frame + 1);
    if (plan.empty()) {
        // An empty plan reports no restart, but restart_ stays set, so the next plan with frames
        // carries it.
        plan.restart = false;
        return plan;
    }
    restart_ = false;
    next_ = plan.end;
    return plan;
}

}  // namespace kivo::kviz
