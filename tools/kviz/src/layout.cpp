#include "kviz/layout.h"

#include <algorithm>
#include <array>

namespace kivo::kviz {

namespace {

struct LayoutName {
    LayoutKind kind;
    const char* name;
};
constexpr std::array<LayoutName, 4> kLayoutNames = {{
    {LayoutKind::full, "full"}, {LayoutKind::over, "over"}, {LayoutKind::band, "band"}, {LayoutKind::side, "side"}}};

// Shares of the frame, in hundredths: of its shorter side for the margin and
// the text's two lines, of its height for band's band, of its longer side at
// most for side's picture (which is square where the frame leaves room).
constexpr int32_t kMarginShare = 2;
constexpr int32_t kTextShare = 11;
constexpr int32_t kBandShare = 30;
constexpr int32_t kSidePictureShare = 60;

int32_t share(int32_t length, int32_t hundredths) { return int32_t(int64_t(length) * hundredths / 100); }

// Text `height` high along the top of `region`, inset by `margin`; what is left
// below it goes to `rest`. Without room for both, no text.
Area text_on_top(const Area& region, int32_t height, int32_t margin, Area& rest) {
    const Area text{region.x + margin, region.y + margin, region.width - 2 * margin, height};
    const int32_t used = height + 2 * margin;
    if (text.empty() || region.height - used < 1) {
        rest = region;
        return {};
    }
    rest = {region.x, region.y + used, region.width, region.height - used};
    return text;
}

}  // namespace

std::optional<LayoutKind> parse_layout(std::string_view name) {
    for (const LayoutName& entry : kLayoutNames)
        if (name == entry.name) return entry.kind;
    return std::nullopt;
}

const char* layout_name(LayoutKind kind) {
    for (const LayoutName& entry : kLayoutNames)
        if (entry.kind == kind) return entry.name;
    return "full";
}

std::string geometry_text(const Area& area) {
    return std::to_string(area.width) + "x" + std::to_string(area.height) + "+" + std::to_string(area.x) + "+" +
           std::to_string(area.y);
}

LayoutPlan plan_layout(LayoutKind kind, host::FrameSize frame, bool text) {
    LayoutPlan plan;
    plan.kind = kind;
    plan.frame = frame;
    const Area whole{0, 0, frame.width, frame.height};
    const int32_t shorter = std::min(frame.width, frame.height);
    const int32_t margin = std::max(1, share(shorter, kMarginShare));
    const int32_t text_height = text ? share(shorter, kTextShare) : 0;
    plan.plugin = whole;
    switch (kind) {
    case LayoutKind::full:
        break;
    case LayoutKind::over: {
        plan.picture = whole;
        const Area line{margin, frame.height - margin - text_height, frame.width - 2 * margin, text_height};
        if (text && line.y >= 0) plan.text = line;
        break;
    }
    case LayoutKind::band: {
        plan.picture = whole;
        const int32_t band = std::max(1, share(frame.height, kBandShare));
        plan.plugin = {0, frame.height - band, frame.width, band};
        const Area line{margin, plan.plugin.y - margin - text_height, frame.width - 2 * margin, text_height};
        if (text && line.y >= 0) plan.text = line;
        break;
    }
    case LayoutKind::side: {
        const bool tall = frame.height >= frame.width;
        const int32_t longer = tall ? frame.height : frame.width;
        const int32_t picture = std::min(shorter, share(longer, kSidePictureShare));
        Area rest;
        if (tall) {
            plan.picture = {0, 0, frame.width, picture};
            rest = {0, picture, frame.width, frame.height - picture};
        } else {
            plan.picture = {0, 0, picture, frame.height};
            rest = {picture, 0, frame.width - picture, frame.height};
        }
        if (rest.empty()) {  // a frame too small to share: the plug-in alone
            plan.picture = {};
            rest = whole;
        }
        plan.plugin = rest;
        if (text) plan.text = text_on_top(rest, text_height, margin, plan.plugin);
        break;
    }
    }
    if (plan.text.empty()) plan.text = {};
    return plan;
}

}  // namespace kivo::kviz
