// Web views that are never shown: a feature module opens one on a remote page
// with a script of its own and closes it by label (HostControl). The host
// gives such a view its own ephemeral web context (no application scheme, no
// shared cookies or storage), lets its media play without a gesture with the
// sound muted, refuses its permission requests, downloads and new windows, and
// keeps its top-level navigation on http and https. Its top frame gets the
// host bridge and then `init_script`, at the start of every document.
#pragma once

#include <expected>
#include <string>

namespace tolva::shell {

struct HiddenViewSpec {
    std::string label;
    std::string url;  // an absolute http or https URL
    int width = 1;
    int height = 1;
    std::string init_script;  // top frame only, at document start, in the page's main world
};

using HiddenViewResult = std::expected<void, std::string>;

}  // namespace tolva::shell
