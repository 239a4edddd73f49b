#include "lib/assets/assets.hpp"

// Defined by the file velmo_embed generates from the configured web folder.
const velmo::assets::AssetTable& velmo_embedded_assets();

namespace velmo::assets {

const AssetTable& embedded_table() {
    return velmo_embedded_assets();
}

Response serve(std::string_view url) {
    return serve(embedded_table(), url);
}

}  // namespace velmo::assets
