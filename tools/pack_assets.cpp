// Build-time packer: turns the web build output into the embedded asset table.
//   pack_assets --input <folder> --cpp <generated.cpp> --blob <streams.bin> [--require <asset path>]...
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "asset_packer.hpp"

namespace {

int usage() {
    std::fputs("usage: pack_assets --input <folder> --cpp <file> --blob <file> [--require <asset path>]...\n",
               stderr);
    // Exit code 2 marks a bad command line; failures while packing, checking or writing return 1
    // from main.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tolva::manifest;
    std::string input, cpp, blob;
    std::vector<std::string> required;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Every option takes a value, so a name in last place is rejected before it is even looked
        // at: with "--input web --cpp", argc is 4 and i reaches 3.
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--input") {
            input = value;
        } else if (arg == "--cpp") {
            cpp = value;
        } else if (arg == "--blob") {
            blob = value;
        } else if (arg == "--require") {
            // Repeats add up here, whereas a repeated --input, --cpp or --blob keeps the last
            // value.
            required.push_back(value);
        } else {
            return usage();
        }
    }
    // An option given an empty value counts as missing.
    if (input.empty() || cpp.empty() || blob.empty()) return usage();

    auto packed = pack_asset_folder(input);
    if (!packed) {
        std::fprintf(stderr, "pack_assets: %s\n", packed.error().c_str());
        return 1;
    }
    // Runs before anything is written, so a missing asset leaves earlier generated files
    // untouched. Paths must match the table's form, with the leading "/".
    for (const std::string& path : required) {
        const PackedAssetBundle bundle(*packed);
        if (asset_lookup(bundle.bundle().assets, path) == nullptr) {
            std::fprintf(stderr, "pack_assets: %s has no %s\n", input.c_str(), path.c_str());
            return 1;
        }
    }
    if (auto written = write_embedded_asset_sources(*packed, cpp, blob); !written) {
        std::fprintf(stderr, "pack_assets: %s\n", written.error().c_str());
        return 1;
    }
    std::size_t stored = 0;
    // Equal files share a stream, so two identical files add their compressed size once.
    for (const std::string& s : packed->streams) stored += s.size();
    std::printf("pack_assets: %zu files, %llu bytes, %zu bytes stored in %zu streams, %zu script hashes\n",
                packed->entries.size(), static_cast<unsigned long long>(packed->uncompressed_bytes), stored,
                packed->streams.size(), packed->script_hashes.size());
    return 0;
}
