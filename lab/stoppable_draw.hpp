// Spin results from one generator, for a worker that must end soon after
// it is asked to: the request is looked at every few thousand draws.
#pragma once

#include "core/mersenne.hpp"

#include <atomic>

namespace qx::lab {

struct Stopped {};

struct StoppableDraw {
    static constexpr int kCheckInterval = 1 << 14;

    core::Mersenne& mt;
    const std::atomic<bool>& stop;
    int until_check = kCheckInterval;

    int operator()() {
        if (--until_check == 0) {
            until_check = kCheckInterval;
            if (stop.load(std::memory_order_relaxed)) throw Stopped{};
        }
        return mt.spin();
    }
};

}  // namespace qx::lab
