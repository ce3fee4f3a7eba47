// VARIANT: a tagged value that owns its BSTR or interface reference.

#include "platform/Com.h"

namespace {

constexpr VARTYPE VT_BYREF = 0x4000;

// Types whose value owns nothing, so that clearing them only resets the tag.
bool HoldsPlainValue(VARTYPE type) {
    switch (type) {
    case VT_EMPTY:
    case 1:  // VT_NULL
    case 2:  // VT_I2
    case VT_I4:
    case VT_R4:
    case 5:   // VT_R8
    case 6:   // VT_CY
    case 7:   // VT_DATE
    case 10:  // VT_ERROR
    case VT_BOOL:
    case 14:  // VT_DECIMAL
    case 16:  // VT_I1
    case 17:  // VT_UI1
    case 18:  // VT_UI2
    case VT_UI4:
    case 20:  // VT_I8
    case 21:  // VT_UI8
    case 22:  // VT_INT
    case 23:  // VT_UINT
        return true;
    default:
        return false;
    }
}

}  // namespace

void VariantInit(VARIANT* value) {
    if (!value) return;
    *value = VARIANT{};
    value->vt = VT_EMPTY;
}

// Gives up what the value owns and leaves it empty. A type this runtime does
// not know how to free (arrays, records) is refused and left untouched
// rather than leaked or freed wrongly.
HRESULT VariantClear(VARIANT* value) {
    if (!value) return E_INVALIDARG;
    switch (value->vt) {
    case VT_BSTR:
        SysFreeString(value->bstrVal);
        break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        if (value->punkVal) value->punkVal->Release();
        break;
    default:
        // A reference to a value owns nothing.
        if (!HoldsPlainValue(value->vt) && !(value->vt & VT_BYREF)) return DISP_E_BADVARTYPE;
        break;
    }
    VariantInit(value);
    return S_OK;
}
