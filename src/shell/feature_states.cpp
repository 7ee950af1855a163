/*
 * Leaves the assembly's state slots exactly as the caller filled them.
 */
#include "shell/feature_states.hpp"

#include "shell/lib.hpp"

namespace tolva::shell {

void fill_missing_states(AppAssembly&) {}

}  // namespace tolva::shell
