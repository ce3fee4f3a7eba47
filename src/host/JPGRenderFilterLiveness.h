#pragma once
// The stop flag of one filter, shared with the rasterizer through its
// notification callback.

#include <atomic>

#include "host/UnknownBase.h"
#include "platform/Rasterization.h"

namespace Brindle {

class JPGRenderFilterLiveness final : public UnknownBase<IXpsRasterizerNotificationCallback> {
public:
    // S_OK while the job may go on; the cancelled-print status once stopped,
    // which makes the rasterizer abandon the rectangle it is drawing.
    HRESULT Continue() override;

    // Called from any thread; the flag never comes back.
    void Stop() { alive.store(0); }
    bool IsAlive() const { return alive.load() != 0; }

private:
    std::atomic<std::int32_t> alive{1};
};

}  // namespace Brindle
