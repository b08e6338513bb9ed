/*
 * Finds an embedded asset by its exact path and unpacks its Brotli data afresh on each call.
 */
#include <brotli/decode.h>

#include "shell/internal.h"

namespace shell {

std::optional<std::string> load_asset(const AssetTable& table, std::string_view path) {
    for (std::size_t i = 0; i < table.count; ++i) {
        const EmbeddedAsset& a = table.assets[i];
        if (a.path != path) continue;
        std::string out(a.raw_size, '\0');
        std::size_t produced = a.raw_size;
        auto r = BrotliDecoderDecompress(a.brotli_size, a.brotli, &produced,
                                         reinterpret_cast<std::uint8_t*>(out.data()));
        // The decoder has set `produced` to the bytes it wrote, so a stream shorter than raw_size
        // fails too instead of returning trailing NULs.
        if (r != BROTLI_DECODER_RESULT_SUCCESS || produced != a.raw_size) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

}  // namespace shell
