#pragma once
// How the runtime's other services reach the parsed tree of a page: every
// page that CreatePageFromStream makes also answers IPageModel. Only the
// runtime knows this interface; the filter sees IXpsOMPage alone.

#include <memory>

#include "platform/XpsObjectModel.h"
#include "xpsom/Elements.h"

namespace Brindle::Runtime::Xpsom {

struct IPageModel : IUnknown {
    // The page's tree, alive as long as the page object.
    virtual std::shared_ptr<const FixedPage> Tree() = 0;

protected:
    ~IPageModel() = default;
};

}  // namespace Brindle::Runtime::Xpsom

inline constexpr IID IID_IPageModel{0x6B1C2E5A, 0x3D47, 0x4F18, {0x9A, 0x0E, 0x52, 0x7C, 0xB3, 0x14, 0xD9, 0x61}};
template <>
struct InterfaceId<Brindle::Runtime::Xpsom::IPageModel> {
    static constexpr const IID& value = IID_IPageModel;
};
