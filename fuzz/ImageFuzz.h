#pragma once
// One image decoder's fuzz target: any bytes as an image part of that type,
// filling a small path through an ImageBrush drawn at a low resolution. The
// first byte picks one of a few ways to draw it (stretched whole, a flipped
// tile of a part of it, turned by a transform); the rest is the image. A broken image must fail the page with a status, never crash,
// hang or take memory the image's bytes do not justify.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"

namespace Brindle::Fuzz {

inline int DrawImage(const std::uint8_t* data, std::size_t size, XPS_IMAGE_TYPE type, const char* partName) {
    EnterApartment();
    if (size == 0) return 0;
    const std::string name = partName;
    const std::string brushes[] = {
        "<ImageBrush ImageSource=\"" + name + "\" Viewbox=\"0,0,1,1\" ViewboxUnits=\"RelativeToBoundingBox\" "
        "Viewport=\"0,0,64,64\" ViewportUnits=\"Absolute\"/>",
        "<ImageBrush ImageSource=\"" + name + "\" Viewbox=\"3,2,17,9\" ViewboxUnits=\"Absolute\" "
        "Viewport=\"0,0,13,11\" ViewportUnits=\"Absolute\" TileMode=\"FlipXY\" Opacity=\"0.5\"/>",
        "<ImageBrush ImageSource=\"" + name + "\" Viewbox=\"0,0,1,1\" ViewboxUnits=\"RelativeToBoundingBox\" "
        "Viewport=\"0,0,1,1\" ViewportUnits=\"RelativeToBoundingBox\"><ImageBrush.Transform>"
        "<MatrixTransform Matrix=\"0.7,0.7,-0.7,0.7,32,0\"/></ImageBrush.Transform></ImageBrush>",
    };
    const std::string& brush = brushes[data[0] % std::size(brushes)];
    const std::string_view image(reinterpret_cast<const char*>(data + 1), size - 1);

    ComPtr<IXpsOMPartResources> resources;
    if (FAILED(Factory()->CreatePartResources(&resources))) return 0;
    if (!AddImage(resources.Get(), partName, image, type)) return 0;
    const std::string markup =
        "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"64\" Height=\"64\">"
        "<Path Data=\"M 0,0 L 64,0 64,64 0,64 Z\"><Path.Fill>" + brush + "</Path.Fill></Path></FixedPage>";
    const ComPtr<IXpsOMPage> page = ParsePage(markup, resources.Get());
    // 48 x 48 pixels: the whole page at 72 dpi.
    if (page) DrawPage(page.Get(), 72, 48, 48);
    return 0;
}

}  // namespace Brindle::Fuzz
