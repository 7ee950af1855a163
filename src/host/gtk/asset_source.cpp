#include "host/gtk/asset_source.hpp"

#include "manifest/assets.hpp"

namespace tolva::host::gtk {

AssetResolver bundle_assets(const tolva::manifest::AssetBundle& bundle) {
    return [&bundle](std::string_view path) -> std::optional<AssetReply> {
        auto hit = tolva::manifest::resolve_asset_request(bundle, path);
        if (!hit) return std::nullopt;
        return AssetReply{std::move(hit->body), std::move(hit->mime_type)};
    };
}

}  // namespace tolva::host::gtk
