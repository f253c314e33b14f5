#include "accounts/table/AccountColumns.h"

#include <algorithm>
#include <memory>
#include <type_traits>

// After the core's headers, whose names the system's define as macros.
#include "app/windows/RowImages.h"

namespace quendry::winui {

namespace {

struct TObjectDelete {
    void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};
using TBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, TObjectDelete>;

struct TScreenDc {
    TScreenDc() : Dc(::GetDC(nullptr)) {}
    ~TScreenDc() {
        if (Dc)
            ::ReleaseDC(nullptr, Dc);
    }
    TScreenDc(const TScreenDc&) = delete;
    TScreenDc& operator=(const TScreenDc&) = delete;
    HDC Dc;
};

BITMAPINFO TopDown32(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

constexpr std::uint32_t Bgra(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return 0xff000000u | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
}

} // namespace

std::vector<std::uint32_t> IconPixels(HICON icon, int& width, int& height) {
    ICONINFO parts{};
    if (!icon || !::GetIconInfo(icon, &parts))
        return {};
    const TBitmap colour(parts.hbmColor), mask(parts.hbmMask);
    BITMAP shape{};
    if (!colour || !::GetObjectW(colour.get(), sizeof shape, &shape) || shape.bmWidth <= 0 ||
        shape.bmHeight <= 0 || shape.bmWidth > 256 || shape.bmHeight > 256)
        return {};
    const int w = shape.bmWidth, h = shape.bmHeight;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
    std::vector<std::uint32_t> transparent(pixels.size());
    const TScreenDc screen;
    BITMAPINFO info = TopDown32(w, h);
    if (::GetDIBits(screen.Dc, colour.get(), 0, h, pixels.data(), &info, DIB_RGB_COLORS) != h)
        return {};
    info = TopDown32(w, h);
    if (!mask ||
        ::GetDIBits(screen.Dc, mask.get(), 0, h, transparent.data(), &info, DIB_RGB_COLORS) != h)
        transparent.assign(pixels.size(), 0);
    // A picture without alpha is opaque where its mask is black.
    if (std::all_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return (p >> 24) == 0; }))
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = (transparent[i] & 0xffffff) != 0 ? 0 : pixels[i] | 0xff000000u;
    width = w;
    height = h;
    return pixels;
}

HICON MarkedIcon(HICON icon) {
    int w = 0, h = 0;
    std::vector<std::uint32_t> pixels = IconPixels(icon, w, h);
    if (pixels.empty())
        return nullptr;
    // A disc of half the picture (at least 6 pixels) in the lower right corner, ringed in
    // white a sixteenth of the picture wide.
    const int size = std::max(6, w / 2);
    const double radius = size / 2.0, ring = std::max(1, w / 16);
    const double cx = w - radius, cy = h - radius;
    for (int y = std::max(0, h - size); y < h; ++y)
        for (int x = std::max(0, w - size); x < w; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double d = dx * dx + dy * dy;
            if (d > radius * radius)
                continue;
            pixels[static_cast<std::size_t>(y) * w + x] = d > (radius - ring) * (radius - ring)
                                                              ? Bgra(0xff, 0xff, 0xff)
                                                              : Bgra(0xd0, 0x10, 0x10);
        }
    const TScreenDc screen;
    BITMAPINFO info = TopDown32(w, h);
    void* bits = nullptr;
    const TBitmap colour(::CreateDIBSection(screen.Dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!colour || !bits)
        return nullptr;
    std::copy(pixels.begin(), pixels.end(), static_cast<std::uint32_t*>(bits));
    // The mask says what the alpha says, for whoever draws without alpha.
    const int stride = (w + 15) / 16 * 2;
    std::vector<std::uint8_t> maskBits(static_cast<std::size_t>(stride) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((pixels[static_cast<std::size_t>(y) * w + x] >> 24) == 0)
                maskBits[static_cast<std::size_t>(y) * stride + x / 8] |=
                    static_cast<std::uint8_t>(0x80 >> (x % 8));
    const TBitmap mask(::CreateBitmap(w, h, 1, 1, maskBits.data()));
    if (!mask)
        return nullptr;
    ICONINFO parts{};
    parts.fIcon = TRUE;
    parts.hbmColor = colour.get();
    parts.hbmMask = mask.get();
    return ::CreateIconIndirect(&parts);
}

HIMAGELIST MakeRowImages(HICON user, HICON localGroup, HICON globalGroup, int size) {
    static_assert(UserImage == 0 && LocalGroupImage == 1 && GlobalGroupImage == 2 &&
                      FlaggedUserImage == 3,
                  "the pictures are added in the order of the image indexes");
    const HIMAGELIST images = ::ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 4, 0);
    if (!images)
        return nullptr;
    for (const HICON picture : {user, localGroup, globalGroup})
        ::ImageList_AddIcon(images, picture);
    const HICON marked = MarkedIcon(user);
    // Without the mark a flagged row still shows the user's picture.
    ::ImageList_AddIcon(images, marked ? marked : user);
    if (marked)
        ::DestroyIcon(marked);
    return images;
}

} // namespace quendry::winui
