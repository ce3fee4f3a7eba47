// The page object hands out its size and boxes as float32 values in 1/96
// inch, as the object model's callers read them.

#include "xpsom/Page.h"

#include "com/RuntimeObject.h"

namespace Brindle::Runtime::Xpsom {
namespace {

// Each double is narrowed to FLOAT, keeping about seven significant digits.
XPS_RECT ToXpsRect(const Rect& rect) {
    return {static_cast<FLOAT>(rect.x), static_cast<FLOAT>(rect.y), static_cast<FLOAT>(rect.width),
            static_cast<FLOAT>(rect.height)};
}

// Holds the parsed tree through a shared_ptr, so IPageModel callers can share it. Each getter
// fails only on a null out-pointer.
class Page final : public RuntimeObject<IXpsOMPage, IPageModel> {
public:
    explicit Page(std::shared_ptr<const FixedPage> tree) : tree(std::move(tree)) {}

    HRESULT GetPageDimensions(XPS_SIZE* size) override {
        if (!size) return E_POINTER;
        *size = {static_cast<FLOAT>(tree->size.width), static_cast<FLOAT>(tree->size.height)};
        return S_OK;
    }
    HRESULT GetContentBox(XPS_RECT* box) override {
        if (!box) return E_POINTER;
        *box = ToXpsRect(tree->contentBox);
        return S_OK;
    }
    HRESULT GetBleedBox(XPS_RECT* box) override {
        if (!box) return E_POINTER;
        *box = ToXpsRect(tree->bleedBox);
        return S_OK;
    }
    // Returns a copy of the shared pointer, so a caller that keeps it can keep the tree alive past
    // the page object.
    std::shared_ptr<const FixedPage> Tree() override { return tree; }

private:
    std::shared_ptr<const FixedPage> tree;
};

}  // namespace

// *page is cleared before the tree is checked. On success, Detach passes the only reference to the
// caller.
HRESULT MakePage(std::shared_ptr<const FixedPage> tree, IXpsOMPage** page) {
    if (!page) return E_POINTER;
    *page = nullptr;
    if (!tree) return E_POINTER;
    ComPtr<Page> made = MakeRuntimeObject<Page>(std::move(tree));
    if (!made) return E_OUTOFMEMORY;
    *page = made.Detach();
    return S_OK;
}

}  // namespace Brindle::Runtime::Xpsom
