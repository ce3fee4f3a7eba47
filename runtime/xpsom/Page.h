#pragma once
// The runtime's page object: an IXpsOMPage over a parsed tree, which also
// answers IPageModel for the rasterizer.

#include <memory>

#include "xpsom/PageModel.h"

namespace Brindle::Runtime::Xpsom {

// A new page holding the tree; E_POINTER without a tree or an out-pointer.
HRESULT MakePage(std::shared_ptr<const FixedPage> tree, IXpsOMPage** page);

}  // namespace Brindle::Runtime::Xpsom
