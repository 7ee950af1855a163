// The page sniffer's place in the program: SnifferState in its slot and the
// bodies of sniff_page, cancel_sniff, sniff_report, sniff_report_drm and
// probe_manifest.
#pragma once

namespace tolva::shell {
class App;
struct AppAssembly;
}  // namespace tolva::shell

namespace tolva::sniffer {

void add_sniffer_state(shell::AppAssembly& assembly);
void bind_sniffer_commands(shell::App& app);

}  // namespace tolva::sniffer
