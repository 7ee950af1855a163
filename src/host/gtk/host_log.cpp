/*
 * Funnels three severity helpers through one function that looks up the logger on each call and
 * drops the line if anything throws.
 */
#include "host/gtk/host_log.hpp"

#include "shell/logging.hpp"

namespace tolva::host::gtk {
namespace {

void write(spdlog::level::level_enum level, std::string_view message) {
    try {
        // Passed as an argument, not as the format string, so braces in a message stay literal.
        tolva::shell::logger("app_lib::host")->log(level, "{}", message);
    } catch (...) {
        // Logging never takes the host down.
    }
}

}  // namespace

void log_info(std::string_view message) {
    write(spdlog::level::info, message);
}
void log_warn(std::string_view message) {
    write(spdlog::level::warn, message);
}
void log_error(std::string_view message) {
    write(spdlog::level::err, message);
}

}  // namespace tolva::host::gtk
