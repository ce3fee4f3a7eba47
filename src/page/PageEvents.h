/*
 * Declares the trace events of the page builder and the part-stream copies. Each BRINDLE_EVENT row
 * gives a number, an enumerator name, the argument kind and the decoder's text. BRINDLE_TRACE_UNIT
 * turns the list into this namespace's Event enum, its eventTable and a Trace() that sends under
 * messageGuid. The kind in a row only tells the decoder how to print. The bytes sent follow the
 * C++ type handed to Trace(). So an Int32 or Hresult row needs a 4-byte value, an Ansi row a const
 * char* and a Wide row a const char16_t*, as in Trace(FontEmbedding,
 * static_cast<std::int32_t>(embedding)).
 */
#pragma once
// Events of the page builder and of the part-stream copies.

#include "host/TraceEvents.h"

namespace Brindle::PageEvents {

// Every unit's numbers start at 10, as TraceNumbersRunFromTen enforces, so this GUID is what tells
// these events from another unit's. A number such as 17 means JpegImage only under this GUID.
// Numbers must equal 10 plus the row's position, so a new event is appended with the next number,
// 73, as TiffImage was at 72. Inserting a row in the middle would shift every later number and
// fail the static_assert unless all of them were renumbered.
inline constexpr GUID messageGuid{0xC68862A4, 0xB0C8, 0x3E12, {0x55, 0xED, 0x46, 0xD6, 0x10, 0xC5, 0x06, 0x21}};

// clang-format off
#define BRINDLE_PAGE_EVENTS(BRINDLE_EVENT)                                                                      \
    BRINDLE_EVENT(10, BuildPageEntered,                 None,    "BuildPage entered")                          \
    BRINDLE_EVENT(11, PageCreated,                      Hresult, "page created from its markup: %s")           \
    BRINDLE_EVENT(12, PageCreationFailed,               None,    "creating the page from its markup failed")   \
    BRINDLE_EVENT(13, BuildPageDone,                    None,    "BuildPage done")                             \
    BRINDLE_EVENT(14, ImageProperties,                  Hresult, "image properties read: %s")                  \
    BRINDLE_EVENT(15, ImagePropertiesFailed,            None,    "reading the image properties failed")        \
    BRINDLE_EVENT(16, ImageContentType,                 Ansi,    "image content type: \"%s\"")                 \
    BRINDLE_EVENT(17, JpegImage,                        None,    "image type: JPEG")                           \
    BRINDLE_EVENT(18, PngImage,                         None,    "image type: PNG")                            \
    BRINDLE_EVENT(19, WdpImage,                         None,    "image type: WDP")                            \
    BRINDLE_EVENT(20, ImageTypeNotSupported,            None,    "image content type not supported")           \
    BRINDLE_EVENT(21, ImageResource,                    Hresult, "image resource created: %s")                 \
    BRINDLE_EVENT(22, ImageResourceFailed,              None,    "creating the image resource failed")         \
    BRINDLE_EVENT(23, ColorProfileResourceFailed,       None,    "creating the colour-profile resource failed") \
    BRINDLE_EVENT(24, RemoteDictionaryResourceFailed,   None,    "creating the remote-dictionary resource failed") \
    BRINDLE_EVENT(25, FontPropertiesFailed,             Hresult, "reading the font properties failed: %s; the import goes on") \
    BRINDLE_EVENT(26, FontResource,                     Hresult, "font resource created: %s")                  \
    BRINDLE_EVENT(27, FontEmbedding,                    Int32,   "font embedding kind: %s (1 normal, 2 obfuscated, 3 restricted)") \
    BRINDLE_EVENT(28, FontResourceFailed,               None,    "creating the font resource failed")          \
    BRINDLE_EVENT(29, CollectResourcesEntered,          None,    "CollectPageResources entered")               \
    BRINDLE_EVENT(30, PartResources,                    Hresult, "part resources created: %s")                 \
    BRINDLE_EVENT(31, PartResourcesFailed,              None,    "creating the part resources failed")         \
    BRINDLE_EVENT(32, FontCollection,                   Hresult, "font collection fetched: %s")                \
    BRINDLE_EVENT(33, FontCollectionFailed,             None,    "fetching the font collection failed")        \
    BRINDLE_EVENT(34, ImageCollection,                  Hresult, "image collection fetched: %s")               \
    BRINDLE_EVENT(35, ImageCollectionFailed,            None,    "fetching the image collection failed")       \
    BRINDLE_EVENT(36, ColorProfileCollection,           Hresult, "colour-profile collection fetched: %s")      \
    BRINDLE_EVENT(37, ColorProfileCollectionFailed,     None,    "fetching the colour-profile collection failed") \
    BRINDLE_EVENT(38, RemoteDictionaryCollection,       Hresult, "remote-dictionary collection fetched: %s")   \
    BRINDLE_EVENT(39, RemoteDictionaryCollectionFailed, None,    "fetching the remote-dictionary collection failed") \
    BRINDLE_EVENT(40, PartIterator,                     Hresult, "iterator over the page's parts: %s")         \
    BRINDLE_EVENT(41, PartIteratorFailed,               None,    "getting the iterator over the page's parts failed") \
    BRINDLE_EVENT(42, CurrentPart,                      Hresult, "current related part: %s")                   \
    BRINDLE_EVENT(43, CurrentPartFailed,                None,    "taking the current related part failed")     \
    BRINDLE_EVENT(44, FontAppended,                     Hresult, "font appended: %s")                          \
    BRINDLE_EVENT(45, FontAppendFailed,                 None,    "appending the font failed")                  \
    BRINDLE_EVENT(46, ImageAppended,                    Hresult, "image appended: %s")                         \
    BRINDLE_EVENT(47, ImageAppendFailed,                None,    "appending the image failed")                 \
    BRINDLE_EVENT(48, ColorProfileAppended,             Hresult, "colour profile appended: %s")                \
    BRINDLE_EVENT(49, ColorProfileAppendFailed,         None,    "appending the colour profile failed")        \
    BRINDLE_EVENT(50, RemoteDictionaryAppended,         Hresult, "remote dictionary appended: %s")             \
    BRINDLE_EVENT(51, RemoteDictionaryAppendFailed,     None,    "appending the remote dictionary failed")     \
    BRINDLE_EVENT(52, CollectResourcesDone,             None,    "CollectPageResources done")                  \
    /* the part-stream copies */                                                                                \
    BRINDLE_EVENT(53, PartStreamFailed,                 None,    "getting the part's read stream failed")      \
    BRINDLE_EVENT(54, CopyEntered,                      None,    "CopyToMemoryStream entered")                 \
    BRINDLE_EVENT(55, SeekToEnd,                        Hresult, "source sought to its end: %s")               \
    BRINDLE_EVENT(56, SeekToEndFailed,                  None,    "seeking the source to its end failed")       \
    BRINDLE_EVENT(57, LengthNarrowed,                   Hresult, "length narrowed to 32 bits: %s")             \
    BRINDLE_EVENT(58, LengthNarrowingFailed,            None,    "the source is longer than 32 bits can count") \
    BRINDLE_EVENT(59, SeekToStart,                      Hresult, "source sought to its start: %s")             \
    BRINDLE_EVENT(60, SeekToStartFailed,                None,    "seeking the source to its start failed")     \
    BRINDLE_EVENT(61, ReadFailed,                       None,    "reading the source failed")                  \
    BRINDLE_EVENT(62, MemoryStream,                     Hresult, "memory stream created: %s")                  \
    BRINDLE_EVENT(63, MemoryStreamFailed,               None,    "creating the memory stream failed")          \
    BRINDLE_EVENT(64, MemoryStreamRewound,              Hresult, "memory stream rewound: %s")                  \
    BRINDLE_EVENT(65, MemoryStreamRewindFailed,         None,    "rewinding the memory stream failed")         \
    BRINDLE_EVENT(66, CopyDebugMode,                    Int32,   "debug mode: %s")                             \
    BRINDLE_EVENT(67, CopyDone,                         None,    "CopyToMemoryStream done")                    \
    /* the part names */                                                                                        \
    BRINDLE_EVENT(68, PartUri,                          Hresult, "part URI read: %s")                          \
    BRINDLE_EVENT(69, PartUriText,                      Wide,    "part URI: \"%s\"")                           \
    BRINDLE_EVENT(70, PartUriFailed,                    None,    "reading the part URI failed")                \
    BRINDLE_EVENT(71, PartNameFailed,                   None,    "making the part name from the URI failed")  \
    /* a later image type */                                                                                    \
    BRINDLE_EVENT(72, TiffImage,                        None,    "image type: TIFF")
// clang-format on

BRINDLE_TRACE_UNIT("page", messageGuid, BRINDLE_PAGE_EVENTS)

}  // namespace Brindle::PageEvents
