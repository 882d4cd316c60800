// The blocks under the simulator's rules (lab/play_blocks.hpp).
#include "lab/play_blocks.hpp"

namespace qx::lab {

QX_PLAY_BLOCKS(SimulatorRules);

}  // namespace qx::lab
