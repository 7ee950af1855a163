// Local files for the web view's media elements: a loopback HTTP server that
// answers GET and HEAD for /<token>/<encoded absolute path> with the file's
// bytes or the byte range asked for. The web view's media stack loads only
// http(s) addresses, so the asset route cannot be a tolva:// address; the
// token, handed only to the main window's local pages, keeps other local
// programs and pages out. Every path is checked against the asset scope on
// its canonical form (open_asset_file).
#pragma once

#include "manifest/scopes.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace tolva::host::plugins {

class AssetServer {
public:
    using Variables = std::function<manifest::ScopeVariables()>;
    // Listens on 127.0.0.1, on a port the system picks. Opening files runs on `blocking`.
    static std::expected<std::shared_ptr<AssetServer>, std::string> start(boost::asio::io_context& io,
                                                                          boost::asio::thread_pool& blocking,
                                                                          Variables variables);
    virtual ~AssetServer() = default;
    // "http://127.0.0.1:<port>/<token>/": the address of a file is this
    // followed by its percent-encoded absolute path.
    virtual const std::string& base() const = 0;
    // Stops listening and ends the open connections.
    virtual void stop() = 0;
};

}  // namespace tolva::host::plugins
