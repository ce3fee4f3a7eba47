/*
 * Answers the rasterizer's callback from the filter's shared stop flag.
 */
#include "host/JPGRenderFilterLiveness.h"

namespace Brindle {

HRESULT JPGRenderFilterLiveness::Continue() {
    return IsAlive() ? S_OK : HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED);
}

}  // namespace Brindle
