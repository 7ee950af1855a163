// What a paired sender may see of the logs: the tail of the newest native log
// file (GET /logs), and the receiver page's own recent lines, kept in a ring
// and pushed to the event sockets.
#pragma once

#include "receiver/receiver_state.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolva::receiver {

inline constexpr std::size_t kLogTailWindow = 65536;
inline constexpr std::size_t kLogRingLines = 500;

std::string read_log_tail(const std::filesystem::path& folder);
std::vector<std::string> clean_log_lines(const std::vector<std::string>& lines);
std::optional<std::string> build_log_message(const std::vector<std::string>& lines);
// Keeps the cleaned lines in the ring and publishes them; nothing for none.
void receiver_log_lines(ReceiverShared& shared, const std::vector<std::string>& lines);

}  // namespace tolva::receiver
