// The blocks under the simulator's rules, with and without a table
// maximum (lab/play_blocks.hpp).
#include "lab/play_blocks.hpp"

namespace qx::lab {

QX_PLAY_BLOCKS(SimulatorRules);
QX_PLAY_BLOCKS(TableLimited<SimulatorRules>);

}  // namespace qx::lab
