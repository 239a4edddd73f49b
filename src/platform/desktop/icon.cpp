#include <cmath>
#include <cstdint>

#include "platform/desktop/host_impl.hpp"

namespace velmo::desktop {

// A rounded square in the brand's violet with a light "V", drawn rather than shipped as a file.
GdkPixbuf* window_icon() {
    constexpr int SIZE = 32;
    auto* pixels = static_cast<guchar*>(g_malloc(SIZE * SIZE * 4));  // 4,096 bytes
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x) {
            guchar* p = pixels + (y * SIZE + x) * 4;
            const double cx = std::max(0.0, std::max(5.5 - x, x - 25.5));
            const double cy = std::max(0.0, std::max(5.5 - y, y - 25.5));
            const bool inside = std::hypot(cx, cy) <= 6.0;
            // The two strokes of the V meet at (16, 25) and open to (8, 7) and (24, 7).
            const double left =
                std::abs((x - 8.0) * 18.0 - (y - 7.0) * 8.0) / std::hypot(18.0, 8.0);
            const double right =
                std::abs((x - 24.0) * 18.0 + (y - 7.0) * 8.0) / std::hypot(18.0, 8.0);
            const bool stroke = y >= 7 && y <= 25 && std::min(left, right) <= 1.6;
            p[0] = stroke ? 0xf2 : 0x6a;
            p[1] = stroke ? 0xf0 : 0x5a;
            p[2] = stroke ? 0xff : 0xcd;
            p[3] = inside ? 0xff : 0x00;
        }
    }
    return gdk_pixbuf_new_from_data(
        pixels, GDK_COLORSPACE_RGB, TRUE, 8, SIZE, SIZE, SIZE * 4,
        [](guchar* data, gpointer) { g_free(data); }, nullptr);
}

}  // namespace velmo::desktop
