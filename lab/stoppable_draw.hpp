// Spin results from one generator, for a worker that must end soon after
// it is asked to: the request is looked at every few thousand draws.
#pragma once

#include "core/checked_draw.hpp"

#include <atomic>

namespace qx::lab {

struct Stopped {};

struct StopCheck {
    const std::atomic<bool>& stop;
    void operator()() const {
        if (stop.load(std::memory_order_relaxed)) throw Stopped{};
    }
};

using StoppableDraw = core::CheckedDraw<1 << 14, StopCheck>;

}  // namespace qx::lab
