// What the module reads from its environment at start-up, refused at
// import rather than after a run.
#pragma once

namespace qx::strategy {

// Sets the report sender (cache.from_addr) from QUORVEX_FROM_ADDR
// when it is set and not empty, else the default sender; ImportError when
// it is not one address.
void read_from_addr();

}  // namespace qx::strategy
