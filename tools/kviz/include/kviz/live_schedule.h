// The timing rules of the live window, kept apart from SDL so they can be
// checked on their own: where the listener is in the sound, which frame that
// is, and which frames the plug-in must be given to catch up with it.
//
// Frames are counted over the whole session: when the audio loops, frame g
// is frame g % frames_per_lap of lap g / frames_per_lap, so the plug-in goes
// on receiving consecutive blocks across the wrap.
#pragma once

#include <cstdint>

#include "kivo/frame_timing.h"

namespace kivo::kviz {

// What the audio callback last reported: the sample (counted from the start
// of the session, over laps) that began to be heard at `since` ticks, and how
// many samples past it the device has been given. The listener's position in
// between is interpolated from the clock, never past what the device has.
struct HeardAnchor {
    int64_t sample = 0;
    uint64_t since = 0;
    int64_t reach = 0;
    bool frozen = false;  // paused: the position stays at `sample`
};

// The sample being heard at `now`, with `ticks_per_second` clock ticks a second.
int64_t heard_sample(const HeardAnchor& anchor, uint64_t now, double ticks_per_second, int32_t sample_rate);

// The frames of a span, counted over laps when looping.
class LiveTimeline {
public:
    LiveTimeline(const host::FrameTiming& timing, int64_t span_samples, bool loop);

    // The frame whose block holds session sample `heard`.
    int64_t frame_heard(int64_t heard) const;
    // The block of session frame `frame`, absolute in the clip.
    host::SampleRange block(int64_t frame) const;
    // The session sample where the block of `frame` starts.
    int64_t first_sample(int64_t frame) const;
    // True once `heard` is past the last sample, never when looping.
    bool finished(int64_t heard) const { return !loop_ && heard >= span_samples_; }
    int64_t frames_per_lap() const { return timing_.frame_count(); }

private:
    host::FrameTiming timing_;
    int64_t span_samples_;
    bool loop_;
};

// The frames to render now: [first, end), of which only the last is shown.
// `restart` asks for the plug-in to be initialised afresh before `first`.
struct RenderPlan {
    int64_t first = 0;
    int64_t end = 0;
    bool restart = false;

    bool empty() const { return end <= first; }
};

// Hands every frame to the plug-in once and in order, up to the one being
// heard. Behind by more than `catch_up_limit` frames (a display stalled for
// seconds, or a plug-in slower than the sound), catching up would only fall
// further behind, so it starts afresh near the heard frame instead, as after a
// seek. A seek renders up to `preroll` frames before the target unshown, so
// trails and smoothed levels are in place when the picture appears. A stall
// starts afresh only where that skips frames, so only when it is behind by
// more than the preroll too.
class FrameSchedule {
public:
    FrameSchedule(int64_t preroll, int64_t catch_up_limit);

    // The plug-in starts afresh at `frame`, after the preroll before it.
    void seek(int64_t frame);
    // The frames due when `heard_frame` is being heard; they count as given.
    RenderPlan plan(int64_t heard_frame);
    // The frame the plug-in gets next.
    int64_t next() const { return next_; }

private:
    host::CatchUp catch_up_;
    int64_t next_ = 0;
    bool restart_ = true;
};

}  // namespace kivo::kviz
