// Any bytes as a remote resource dictionary and a FixedPage that may use
// it, parsed against a fixed set of part resources (an image, a font, a
// colour profile). The input is the dictionary's markup, a NUL byte, then
// the page's markup; without a NUL it is the page's alone. Markup must be
// refused with a status or taken whole, never crash or hang.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Brindle;
    Fuzz::EnterApartment();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view dictionaryMarkup = split == std::string_view::npos ? std::string_view() : input.substr(0, split);
    const std::string_view pageMarkup = split == std::string_view::npos ? input : input.substr(split + 1);

    ComPtr<IXpsOMPartResources> resources;
    if (FAILED(Fuzz::Factory()->CreatePartResources(&resources))) return 0;
    // Parsing resolves references to these by name; their bytes are not
    // read until a page is drawn.
    Fuzz::AddImage(resources.Get(), "/Resources/image.png", "png", XPS_IMAGE_TYPE_PNG);
    Fuzz::AddImage(resources.Get(), "/Resources/photo.jpg", "jpg", XPS_IMAGE_TYPE_JPEG);
    Fuzz::AddFont(resources.Get(), "/Resources/font.ttf", "ttf");
    Fuzz::AddFont(resources.Get(), "/Resources/0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9.odttf", "odttf",
                  XPS_FONT_EMBEDDING_OBFUSCATED);
    Fuzz::AddProfile(resources.Get(), "/Resources/profile.icc", "icc");

    if (split != std::string_view::npos) {
        ComPtr<IXpsOMRemoteDictionaryResource> dictionary;
        if (SUCCEEDED(Fuzz::Factory()->CreateRemoteDictionaryResourceFromStream(
                Fuzz::StreamOver(dictionaryMarkup).Get(), Fuzz::PartUri("/Resources/dictionary.dict").Get(),
                resources.Get(), &dictionary))) {
            ComPtr<IXpsOMRemoteDictionaryResourceCollection> dictionaries;
            if (SUCCEEDED(resources->GetRemoteDictionaryResources(&dictionaries)))
                dictionaries->Append(dictionary.Get());
        }
        SetErrorInfo(0, nullptr);
    }
    Fuzz::ParsePage(pageMarkup, resources.Get());
    return 0;
}
