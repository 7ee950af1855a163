// The content security policy of one served page: the configured policy with
// the hashes of the page's own inline scripts added to its script-src
// directive, so the scripts the build wrote into the page run and a script
// put into the document later does not.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolva::manifest {

// "'sha256-<base64>'" of the text of every <script> element without a src
// attribute, in document order, without repeats.
std::vector<std::string> inline_script_hashes(std::string_view html);

// `policy` with the page's inline-script hashes appended to its script-src
// directive (a policy without one is returned unchanged).
std::string policy_for_page(std::string_view policy, std::string_view html);

}  // namespace tolva::manifest
