/*
 * Defines the page renderer's trace events as an X-macro list. Each entry gives a number, a name,
 * the kind of its one argument (None, Hresult, Double, Int32 or Hex32) and its message text, and
 * BRINDLE_TRACE_UNIT turns the list into the unit named "raster". Numbers 10 to 69 follow the
 * order in which Create, RenderPage and Rasterize run their steps, and 70 is the fit-mode refusal.
 * A rectangle's four events must stay consecutive as x, y, width, height: TraceRect reaches the
 * last three by adding 1 to 3 to the first, so BleedBoxX at 20 leads to 21, 22 and 23.
 */
#pragma once
// Events of the page renderer: page boxes, geometry and rasterization.

#include "host/TraceEvents.h"

namespace Brindle::RasterEvents {

// The unit's message identifier, passed with the name "raster" to BRINDLE_TRACE_UNIT. The
// memory-lock unit uses an identifier of its own.
inline constexpr GUID messageGuid{0xB6F7273A, 0xDDCD, 0x33CB, {0x17, 0x27, 0xE0, 0xD9, 0x5A, 0xE9, 0x9B, 0x12}};

// Lengths are in 1/96 inch, pixel values at the rasterization resolution.
// clang-format off
#define BRINDLE_RASTER_EVENTS(BRINDLE_EVENT)                                                                  \
    BRINDLE_EVENT(10, CreateEntered,                  None,    "PageRenderer::Create entered")               \
    BRINDLE_EVENT(11, FactoryPropertyFailed,          None,    "reading property MS_IXpsRasterizationFactory failed") \
    BRINDLE_EVENT(12, FactoryInterfaceFailed,         None,    "the property holds no rasterization factory") \
    BRINDLE_EVENT(13, CreateDone,                     None,    "PageRenderer::Create done")                  \
    BRINDLE_EVENT(14, RenderPageEntered,              None,    "RenderPage entered")                         \
    BRINDLE_EVENT(15, PageDimensions,                 Hresult, "page dimensions read: %s")                   \
    BRINDLE_EVENT(16, PageWidth,                      Double,  "page width: %s")                             \
    BRINDLE_EVENT(17, PageHeight,                     Double,  "page height: %s")                            \
    BRINDLE_EVENT(18, PageDimensionsFailed,           None,    "reading the page dimensions failed")         \
    BRINDLE_EVENT(19, BleedBox,                       Hresult, "bleed box read: %s")                         \
    BRINDLE_EVENT(20, BleedBoxX,                      Double,  "bleed box x: %s")                            \
    BRINDLE_EVENT(21, BleedBoxY,                      Double,  "bleed box y: %s")                            \
    BRINDLE_EVENT(22, BleedBoxWidth,                  Double,  "bleed box width: %s")                        \
    BRINDLE_EVENT(23, BleedBoxHeight,                 Double,  "bleed box height: %s")                       \
    BRINDLE_EVENT(24, BleedBoxFailed,                 None,    "reading the bleed box failed")               \
    BRINDLE_EVENT(25, ContentBox,                     Hresult, "content box read: %s")                       \
    BRINDLE_EVENT(26, ContentBoxX,                    Double,  "content box x: %s")                          \
    BRINDLE_EVENT(27, ContentBoxY,                    Double,  "content box y: %s")                          \
    BRINDLE_EVENT(28, ContentBoxWidth,                Double,  "content box width: %s")                      \
    BRINDLE_EVENT(29, ContentBoxHeight,               Double,  "content box height: %s")                     \
    BRINDLE_EVENT(30, ContentBoxFailed,               None,    "reading the content box failed")             \
    BRINDLE_EVENT(31, MediaWidth,                     Double,  "media width: %s")                            \
    BRINDLE_EVENT(32, MediaHeight,                    Double,  "media height: %s")                           \
    BRINDLE_EVENT(33, FitMode,                        Int32,   "fit mode: %s")                               \
    BRINDLE_EVENT(34, Resolution,                     Double,  "resolution: %s dpi")                         \
    BRINDLE_EVENT(35, TargetX,                        Double,  "target area x: %s")                          \
    BRINDLE_EVENT(36, TargetY,                        Double,  "target area y: %s")                          \
    BRINDLE_EVENT(37, TargetWidth,                    Double,  "target area width: %s")                      \
    BRINDLE_EVENT(38, TargetHeight,                   Double,  "target area height: %s")                     \
    BRINDLE_EVENT(39, RasterDpi,                      Double,  "rasterization resolution: %s dpi")           \
    BRINDLE_EVENT(40, PixelHeight,                    Int32,   "bitmap height: %s pixels")                   \
    BRINDLE_EVENT(41, PixelWidth,                     Int32,   "bitmap width: %s pixels")                    \
    BRINDLE_EVENT(42, BandRows,                       Int32,   "band rows: %s")                              \
    BRINDLE_EVENT(43, OriginX,                        Int32,   "origin x: %s pixels")                        \
    BRINDLE_EVENT(44, OriginY,                        Int32,   "origin y: %s pixels")                        \
    BRINDLE_EVENT(45, ContentBoxRereadX,              Double,  "content box x, read again: %s")              \
    BRINDLE_EVENT(46, ContentBoxRereadY,              Double,  "content box y, read again: %s")              \
    BRINDLE_EVENT(47, ContentBoxRereadWidth,          Double,  "content box width, read again: %s")          \
    BRINDLE_EVENT(48, ContentBoxRereadHeight,         Double,  "content box height, read again: %s")         \
    BRINDLE_EVENT(49, ContentBoxRereadAgainX,         Double,  "content box x, read a third time: %s")       \
    BRINDLE_EVENT(50, ContentBoxRereadAgainY,         Double,  "content box y, read a third time: %s")       \
    BRINDLE_EVENT(51, ContentBoxRereadAgainWidth,     Double,  "content box width, read a third time: %s")   \
    BRINDLE_EVENT(52, ContentBoxRereadAgainHeight,    Double,  "content box height, read a third time: %s")  \
    BRINDLE_EVENT(53, PageHeightReread,               Double,  "page height, read again: %s")                \
    BRINDLE_EVENT(54, PageWidthReread,                Double,  "page width, read again: %s")                 \
    BRINDLE_EVENT(55, Rasterizer,                     Hresult, "rasterizer created: %s")                     \
    BRINDLE_EVENT(56, RasterizerFailed,               None,    "creating the rasterizer failed")             \
    BRINDLE_EVENT(57, MinimalLineWidth,               Hresult, "minimal line width set: %s")                 \
    BRINDLE_EVENT(58, MinimalLineWidthFailed,         None,    "setting the minimal line width failed")      \
    BRINDLE_EVENT(59, RasterizeStarting,              None,    "rasterization about to start")               \
    BRINDLE_EVENT(60, RasterizeTopRow,                Int32,   "top row of the rectangle: %s")               \
    BRINDLE_EVENT(61, Rasterized,                     Hresult, "rasterization: %s")                          \
    BRINDLE_EVENT(62, Bitmap,                         Hex32,   "bitmap: %s")                                 \
    BRINDLE_EVENT(63, RasterizeCancelled,             None,    "rasterization stopped by the callback: page abandoned") \
    BRINDLE_EVENT(64, RasterizeFailed,                None,    "rasterization failed")                       \
    BRINDLE_EVENT(65, BandRowsRendered,               Int32,   "rows rasterized in this call: %s")           \
    BRINDLE_EVENT(66, RowsRendered,                   Int32,   "rows of the page done: %s")                  \
    BRINDLE_EVENT(67, BitmapResolution,               Hresult, "bitmap resolution set: %s")                  \
    BRINDLE_EVENT(68, BitmapResolutionFailed,         None,    "setting the bitmap resolution failed")       \
    BRINDLE_EVENT(69, RenderPageDone,                 None,    "RenderPage done")                            \
    BRINDLE_EVENT(70, FitModeNotSupported,            None,    "fit mode is not 1")
// clang-format on

BRINDLE_TRACE_UNIT("raster", messageGuid, BRINDLE_RASTER_EVENTS)

}  // namespace Brindle::RasterEvents
