/*
 * Event list for the JPEG job writer, handed to BRINDLE_TRACE_UNIT under the unit name "writer".
 * Each entry gives a number, a name, an argument kind and a format text, with numbers running 10
 * to 69 without gaps. Read in order, the entries follow the WritePage steps: imaging factory,
 * memory stream, encoder, frame, quality, size, resolution and pixel format, writing and
 * committing, narrowing the stream length to 32 bits, the copy-count header and the image bytes.
 * After these come the offset table, page count and copy count written to the output, and the
 * WriteLastImageAgain bracket. In most steps a success event carries the step's HRESULT, and a
 * failure event with no argument follows it.
 */
#pragma once
// Events of the JPEG job writer: encoding each page and framing the output.

#include "host/TraceEvents.h"

namespace Brindle::WriterEvents {

// Identifier passed with this unit's events to BRINDLE_TRACE_UNIT below; the impersonation unit
// declares a different one, so the two event lists are kept apart.
inline constexpr GUID messageGuid{0x9AF5954A, 0x12A0, 0x3009, {0xA5, 0x65, 0x3D, 0x54, 0x4E, 0x38, 0xB9, 0x40}};

// clang-format off
#define BRINDLE_WRITER_EVENTS(BRINDLE_EVENT)                                                                  \
    BRINDLE_EVENT(10, ImagingFactory,                 Hresult, "imaging factory created: %s")                \
    BRINDLE_EVENT(11, ImagingFactoryFailed,           None,    "creating the imaging factory failed")        \
    BRINDLE_EVENT(12, WritePageEntered,               None,    "WritePage entered")                          \
    BRINDLE_EVENT(13, NoMemoryBlock,                  None,    "no memory block for the image")              \
    BRINDLE_EVENT(14, MemoryStream,                   Hresult, "memory stream created: %s")                  \
    BRINDLE_EVENT(15, MemoryStreamFailed,             None,    "creating the memory stream failed")          \
    BRINDLE_EVENT(16, Encoder,                        Hresult, "JPEG encoder created: %s")                   \
    BRINDLE_EVENT(17, EncoderFailed,                  None,    "creating the JPEG encoder failed")           \
    BRINDLE_EVENT(18, EncoderInitialized,             Hresult, "encoder initialized: %s")                    \
    BRINDLE_EVENT(19, EncoderInitializeFailed,        None,    "initializing the encoder failed")            \
    BRINDLE_EVENT(20, Frame,                          Hresult, "frame created: %s")                          \
    BRINDLE_EVENT(21, FrameFailed,                    None,    "creating the frame failed")                  \
    BRINDLE_EVENT(22, Quality,                        Hresult, "quality written to the options: %s")         \
    BRINDLE_EVENT(23, QualityFailed,                  None,    "writing the quality to the options failed")  \
    BRINDLE_EVENT(24, FrameInitialized,               Hresult, "frame initialized: %s")                      \
    BRINDLE_EVENT(25, FrameInitializeFailed,          None,    "initializing the frame failed")              \
    BRINDLE_EVENT(26, BitmapSize,                     Hresult, "bitmap size read: %s")                       \
    BRINDLE_EVENT(27, BitmapWidth,                    Int32,   "bitmap width: %s pixels")                    \
    BRINDLE_EVENT(28, BitmapHeight,                   Int32,   "bitmap height: %s pixels")                   \
    BRINDLE_EVENT(29, BitmapSizeFailed,               None,    "reading the bitmap size failed")             \
    BRINDLE_EVENT(30, FrameSize,                      Hresult, "frame size set: %s")                         \
    BRINDLE_EVENT(31, FrameSizeFailed,                None,    "setting the frame size failed")              \
    BRINDLE_EVENT(32, BitmapResolution,               Hresult, "bitmap resolution read: %s")                 \
    BRINDLE_EVENT(33, BitmapResolutionFailed,         None,    "reading the bitmap resolution failed")       \
    BRINDLE_EVENT(34, FrameResolution,                Hresult, "frame resolution set: %s")                   \
    BRINDLE_EVENT(35, HorizontalResolution,           Double,  "horizontal resolution: %s dpi")              \
    BRINDLE_EVENT(36, VerticalResolution,             Double,  "vertical resolution: %s dpi")                \
    BRINDLE_EVENT(37, FrameResolutionFailed,          None,    "setting the frame resolution failed")        \
    BRINDLE_EVENT(38, BitmapPixelFormat,              Hresult, "bitmap pixel format read: %s")               \
    BRINDLE_EVENT(39, BitmapPixelFormatFailed,        None,    "reading the bitmap pixel format failed")     \
    BRINDLE_EVENT(40, FramePixelFormat,               Hresult, "frame pixel format set: %s")                 \
    BRINDLE_EVENT(41, FramePixelFormatFailed,         None,    "setting the frame pixel format failed")      \
    BRINDLE_EVENT(42, SourceWritten,                  Hresult, "bitmap written into the frame: %s")          \
    BRINDLE_EVENT(43, SourceWriteFailed,              None,    "writing the bitmap into the frame failed")   \
    BRINDLE_EVENT(44, FrameCommitted,                 Hresult, "frame committed: %s")                        \
    BRINDLE_EVENT(45, FrameCommitFailed,              None,    "committing the frame failed")                \
    BRINDLE_EVENT(46, EncoderCommitted,               Hresult, "encoder committed: %s")                      \
    BRINDLE_EVENT(47, EncoderCommitFailed,            None,    "committing the encoder failed")              \
    BRINDLE_EVENT(48, StreamPosition,                 Hresult, "image stream position read: %s")             \
    BRINDLE_EVENT(49, StreamPositionFailed,           None,    "reading the image stream position failed")   \
    BRINDLE_EVENT(50, LengthNarrowed,                 Hresult, "image length narrowed to 32 bits: %s")       \
    BRINDLE_EVENT(51, LengthNarrowingFailed,          None,    "the image is longer than 32 bits can count") \
    BRINDLE_EVENT(52, HeaderWritten,                  Hresult, "copy-count header written: %s")              \
    BRINDLE_EVENT(53, HeaderWriteFailed,              None,    "writing the copy-count header failed")       \
    BRINDLE_EVENT(54, ImageAddress,                   Hex32,   "image bytes at %s")                          \
    BRINDLE_EVENT(55, DebugModeFlag,                  Int32,   "debug mode: %s")                             \
    BRINDLE_EVENT(56, ImageWritten,                   Hresult, "image written: %s")                          \
    BRINDLE_EVENT(57, ImageWriteFailed,               None,    "writing the image failed")                   \
    BRINDLE_EVENT(58, PageCount,                      Int32,   "pages written: %s")                          \
    BRINDLE_EVENT(59, CopyCount,                      Int32,   "copy count: %s")                             \
    BRINDLE_EVENT(60, WritePageDone,                  None,    "WritePage done")                             \
    BRINDLE_EVENT(61, TableLengthFailed,              None,    "converting the offset table's length failed") \
    BRINDLE_EVENT(62, TableLength,                    UInt64,  "offset table: %s bytes")                     \
    BRINDLE_EVENT(63, TableWriteFailed,               None,    "writing the offset table failed")            \
    BRINDLE_EVENT(64, PageCountWritten,               Int32,   "page count written: %s bytes")               \
    BRINDLE_EVENT(65, PageCountWriteFailed,           None,    "writing the page count failed")              \
    BRINDLE_EVENT(66, CopyCountWritten,               Int32,   "copy count written: %s bytes")               \
    BRINDLE_EVENT(67, CopyCountWriteFailed,           None,    "writing the copy count failed")              \
    BRINDLE_EVENT(68, WriteAgainEntered,              None,    "WriteLastImageAgain entered: the last image goes out once more") \
    BRINDLE_EVENT(69, WriteAgainDone,                 None,    "WriteLastImageAgain done")
// clang-format on

BRINDLE_TRACE_UNIT("writer", messageGuid, BRINDLE_WRITER_EVENTS)

}  // namespace Brindle::WriterEvents
