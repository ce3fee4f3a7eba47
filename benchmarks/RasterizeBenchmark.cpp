// IXpsRasterizer::RasterizeRect for a 4 x 6 inch page at 300 dots per inch
// (1200 x 1800 pixels): an empty page (the paper alone), a page of line art
// (filled and stroked paths, dashed and capped), and a page of translucent
// layers (opacity groups). The last benchmark measures how long a drawing
// runs on after its callback refuses.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "support/FakeObject.h"
#include "support/PageBuilders.h"

namespace Brindle {
namespace {

using namespace Testing;

constexpr DrawOptions photoPage{.dpi = 300, .width = 1200, .height = 1800};

void Rasterize(benchmark::State& state, const ComPtr<IXpsOMPage>& page) {
    for (auto _ : state) {
        const Drawn drawn = Draw(page.Get(), photoPage);
        if (FAILED(drawn.status)) state.SkipWithError("drawing failed");
        benchmark::DoNotOptimize(drawn.bitmap.Get());
    }
}

void RasterizeEmptyPage(benchmark::State& state) { Rasterize(state, MakeTreePage({}, 384, 576)); }
BENCHMARK(RasterizeEmptyPage)->Unit(benchmark::kMillisecond);

// 2,000 elements: rectangles, zigzag polylines with miter joins, dashed
// curves with round dash caps.
void RasterizeLineArt(benchmark::State& state) {
    std::vector<Xps::Element> elements;
    for (int i = 0; i < 2000; ++i) {
        const double x = (i * 37) % 360, y = (i * 53) % 550;
        const std::uint32_t colour = 0xFF000000 | static_cast<std::uint32_t>(i * 0x0F1E2D);
        switch (i % 3) {
        case 0: elements.push_back(Element(Filled(Rectangle(x, y, 20, 12), Solid(colour)))); break;
        case 1: {
            Xps::Path zigzag =
                Stroked(Geometry({Figure({x, y}, {{x + 6, y + 10}, {x + 12, y}, {x + 18, y + 10}}, false)}),
                        Solid(colour), 1.5);
            zigzag.strokeStartLineCap = Xps::LineCap::Triangle;
            elements.push_back(Element(std::move(zigzag)));
            break;
        }
        case 2: {
            Xps::PathFigure curve;
            curve.startPoint = {x, y};
            curve.segments.push_back(Xps::PolyBezierSegment{{{x + 10, y - 10}, {x + 20, y + 10}, {x + 30, y}}, true});
            Xps::Path dashed = Stroked(Geometry({curve}), Solid(colour), 1);
            dashed.strokeDashArray = {2, 1};
            dashed.strokeDashCap = Xps::LineCap::Round;
            elements.push_back(Element(std::move(dashed)));
            break;
        }
        }
    }
    Rasterize(state, MakeTreePage(std::move(elements), 384, 576));
}
BENCHMARK(RasterizeLineArt)->Unit(benchmark::kMillisecond);

// 20 half-transparent canvases, each of two overlapping squares.
void RasterizeOpacityGroups(benchmark::State& state) {
    std::vector<Xps::Element> elements;
    for (int i = 0; i < 20; ++i) {
        Xps::Canvas canvas;
        canvas.opacity = 0.5;
        canvas.children = {Element(Filled(Rectangle(10 * i, 20 * i, 150, 150), Solid(0xFFFF0000))),
                           Element(Filled(Rectangle(10 * i + 50, 20 * i + 50, 150, 150), Solid(0xFF0000FF)))};
        elements.push_back(Element(std::move(canvas)));
    }
    Rasterize(state, MakeTreePage(std::move(elements), 384, 576));
}
BENCHMARK(RasterizeOpacityGroups)->Unit(benchmark::kMillisecond);

class RefuseSecondCall : public FakeObject<IXpsRasterizerNotificationCallback> {
public:
    HRESULT Continue() override {
        if (++calls < 2) return S_OK;
        refusedAt = std::chrono::steady_clock::now();
        return HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED);
    }
    int calls = 0;
    std::chrono::steady_clock::time_point refusedAt;
};

// A page far slower than the time to the second ask; reports the longest
// time from the refusal to the return.
void CancelSlowPage(benchmark::State& state) {
    std::vector<Xps::Element> layers;
    for (int i = 0; i < 500; ++i) {
        Xps::Path layer = Filled(Rectangle(i % 50, i % 70, 300, 500), Solid(0xFF000000 | (i * 0x010203)));
        layer.opacity = 0.5;
        layers.push_back(Element(std::move(layer)));
    }
    const ComPtr<IXpsOMPage> page = MakeTreePage(std::move(layers), 384, 576);
    double longest = 0;
    for (auto _ : state) {
        const auto callback = MakeFake<RefuseSecondCall>();
        DrawOptions options = photoPage;
        options.callback = callback.Get();
        const Drawn drawn = Draw(page.Get(), options);
        const auto returned = std::chrono::steady_clock::now();
        if (drawn.status != HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED)) state.SkipWithError("not cancelled");
        longest = std::max(longest, std::chrono::duration<double, std::milli>(returned - callback->refusedAt).count());
    }
    state.counters["ms_after_refusal_max"] = longest;
}
BENCHMARK(CancelSlowPage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Brindle
