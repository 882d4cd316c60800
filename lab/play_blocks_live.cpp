// The blocks under the live run's rules (lab/play_blocks.hpp).
#include "lab/play_blocks.hpp"

namespace qx::lab {

QX_PLAY_BLOCKS(LiveRules);

}  // namespace qx::lab
