/*
 * Declares the factories for a page's part resources and for font, image and colour-profile
 * resources; each returns an HRESULT that must be checked, and on failure the out pointer, if one
 * is given, is left null.
 */
#pragma once
// The part resources of a page and the resources they hold.

#include "platform/ComPtr.h"
#include "platform/XpsDocumentApi.h"

namespace Brindle::Runtime::Xpsom {

[[nodiscard]] HRESULT MakePartResources(IXpsOMPartResources** resources);

[[nodiscard]] HRESULT MakeFontResource(IStream* stream, XPS_FONT_EMBEDDING embedding, IOpcPartUri* partName,
                                       IXpsOMFontResource** resource);
[[nodiscard]] HRESULT MakeImageResource(IStream* stream, XPS_IMAGE_TYPE imageType, IOpcPartUri* partName,
                                        IXpsOMImageResource** resource);
[[nodiscard]] HRESULT MakeColorProfileResource(IStream* stream, IOpcPartUri* partName,
                                               IXpsOMColorProfileResource** resource);

}  // namespace Brindle::Runtime::Xpsom
