/*
 * Turns an asset bundle into a resolver that answers one path per call. The resolver keeps a
 * reference to the bundle and a view of the policy text, so both must outlive it.
 */
#include "host/gtk/asset_source.hpp"

#include "manifest/assets.hpp"
#include "manifest/page_policy.hpp"

namespace tolva::host::gtk {

AssetResolver bundle_assets(const tolva::manifest::AssetBundle& bundle,
                            std::optional<std::string_view> policy) {
    return [&bundle, policy](std::string_view path) -> std::optional<AssetReply> {
        auto hit = tolva::manifest::resolve_asset_request(bundle, path);
        if (!hit) return std::nullopt;
        AssetReply reply{std::move(hit->body), std::move(hit->mime_type), {}};
        // Scripts, images and other assets go out without a policy.
        if (policy && hit->key.ends_with(".html"))
            reply.content_policy = tolva::manifest::policy_for_page(*policy, reply.body);
        return reply;
    };
}

}  // namespace tolva::host::gtk
