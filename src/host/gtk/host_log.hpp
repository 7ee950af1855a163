// The host's log lines (target "app_lib::host"), through the program's logger.
#pragma once

#include <string_view>

namespace tolva::host::gtk {

void log_info(std::string_view message);
void log_warn(std::string_view message);
void log_error(std::string_view message);

}  // namespace tolva::host::gtk
