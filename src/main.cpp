// Process entry of the desktop program: the application level meets the GTK host.
#include "commands.hpp"
#include "host/gtk/asset_source.hpp"
#include "host/gtk/program.hpp"
#include "logo_mark.hpp"
#include "manifest/assets.hpp"
#include "manifest/description.hpp"

int main(int argc, char** argv) {
    tolva::host::gtk::ProgramParts parts;
    // Both callbacks are only stored here and run when the host calls them, whereas the icon bytes
    // are fetched at once.
    parts.build_assets = [] {
        return tolva::host::gtk::bundle_assets(tolva::manifest::embedded_asset_bundle(),
                                               tolva::manifest::description().security.csp);
    };
    parts.assembly = [] { return tolva::app_assembly(); };
    parts.icon_png = tolva::icons::logo_mark_png();
    // Moving hands the callbacks to the host, so parts must not be used after this call.
    tolva::host::gtk::run_program(argc, argv, std::move(parts));
}
