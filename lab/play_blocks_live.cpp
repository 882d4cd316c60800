// The blocks under the live run's rules, with and without a table maximum
// (lab/play_blocks.hpp).
#include "lab/play_blocks.hpp"

namespace qx::lab {

QX_PLAY_BLOCKS(LiveRules);
QX_PLAY_BLOCKS(TableLimited<LiveRules>);

}  // namespace qx::lab
