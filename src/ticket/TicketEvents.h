/*
 * Declares, as one X-macro list, the trace events for building the job, document and page ticket
 * chain and for reading page settings out of the merged tickets. Each row gives an event number,
 * the symbol used at trace calls, the kind of its argument (None, Hresult, Ansi, Wide, Int32,
 * Double or TwoDoubles) and a format text with one %s per value. Numbers run from 10 to 75 without
 * gaps: rows up to 38 cover Create and the three Set*Ticket steps, and rows from 39 cover the page
 * settings. Many steps come as a pair, an Hresult event carrying the call's status and a None
 * event for its failure. Rows 28, 32 and 36 record that a part without its own ticket falls back
 * to the ticket of the level above.
 */
#pragma once
// Events of the ticket chain and of the page settings read from its tickets.

#include "host/TraceEvents.h"

namespace Brindle::TicketEvents {

// Handed to BRINDLE_TRACE_UNIT with the list below under the unit name "ticket"; it is a different
// value from the provider unit's identifier.
inline constexpr GUID messageGuid{0xE7705EF1, 0x93E5, 0x3A72, {0xE5, 0x70, 0x24, 0x98, 0x85, 0x81, 0x92, 0x85}};

// clang-format off
#define BRINDLE_TICKET_EVENTS(BRINDLE_EVENT)                                                                     \
    BRINDLE_EVENT(10, CreateEntered,                 None,       "PrintTicketManager::Create entered")          \
    BRINDLE_EVENT(11, DomDocument,                   Hresult,    "XML DOM document created: %s")                \
    BRINDLE_EVENT(12, DomDocumentFailed,             None,       "creating the XML DOM document failed")        \
    BRINDLE_EVENT(13, PerUserTicketProperty,         Hresult,    "property PerUserPrintTicket fetched: %s")     \
    BRINDLE_EVENT(14, PerUserTicketPropertyFailed,   None,       "fetching property PerUserPrintTicket failed") \
    BRINDLE_EVENT(15, StreamFactory,                 Hresult,    "default ticket's stream factory queried: %s") \
    BRINDLE_EVENT(16, StreamFactoryFailed,           None,       "the default ticket is no stream factory")     \
    BRINDLE_EVENT(17, DefaultTicketStream,           Hresult,    "default ticket stream fetched: %s")           \
    BRINDLE_EVENT(18, DefaultTicketStreamFailed,     None,       "fetching the default ticket stream failed")   \
    BRINDLE_EVENT(19, PrinterNameProperty,           Hresult,    "property PrinterName fetched: %s")            \
    BRINDLE_EVENT(20, PrinterNamePropertyFailed,     None,       "fetching property PrinterName failed")        \
    BRINDLE_EVENT(21, PrinterName,                   Ansi,       "printer name: \"%s\"")                        \
    BRINDLE_EVENT(22, UserTokenProperty,             Hresult,    "property UserSecurityToken fetched: %s")      \
    BRINDLE_EVENT(23, UserTokenPropertyFailed,       None,       "fetching property UserSecurityToken failed")  \
    BRINDLE_EVENT(24, CreateDone,                    None,       "PrintTicketManager::Create done")             \
    BRINDLE_EVENT(25, UpperTicketRewindFailed,       None,       "rewinding the upper level's ticket failed")   \
    BRINDLE_EVENT(26, ResultStreamFailed,            None,       "creating the merge result stream failed")     \
    BRINDLE_EVENT(27, SetJobTicketEntered,           None,       "SetJobTicket entered")                        \
    BRINDLE_EVENT(28, JobPartWithoutTicket,          None,       "the job part has no ticket: the default ticket is used") \
    BRINDLE_EVENT(29, JobTicketQueryFailed,          None,       "asking the job part for its ticket failed")   \
    BRINDLE_EVENT(30, JobTicketMerged,               None,       "job ticket merged")                           \
    BRINDLE_EVENT(31, SetDocumentTicketEntered,      None,       "SetDocumentTicket entered")                   \
    BRINDLE_EVENT(32, DocumentPartWithoutTicket,     None,       "the document part has no ticket: the job ticket is used") \
    BRINDLE_EVENT(33, DocumentTicketQueryFailed,     None,       "asking the document part for its ticket failed") \
    BRINDLE_EVENT(34, DocumentTicketMerged,          None,       "document ticket merged")                      \
    BRINDLE_EVENT(35, SetPageTicketEntered,          None,       "SetPageTicket entered")                       \
    BRINDLE_EVENT(36, PagePartWithoutTicket,         None,       "the page part has no ticket: the document ticket is used") \
    BRINDLE_EVENT(37, PageTicketQueryFailed,         None,       "asking the page part for its ticket failed")  \
    BRINDLE_EVENT(38, PageTicketMerged,              None,       "page ticket merged")                          \
    /* the page settings */                                                                                     \
    BRINDLE_EVENT(39, PageTicketMissing,             None,       "GetPageSettings: no page ticket")             \
    BRINDLE_EVENT(40, PageTicketRewindFailed,        None,       "rewinding the page ticket failed")            \
    BRINDLE_EVENT(41, PageTicketLoadFailed,          None,       "loading the page ticket failed")              \
    BRINDLE_EVENT(42, PageTicketNotLoaded,           None,       "the page ticket did not load successfully")   \
    BRINDLE_EVENT(43, PageSelectionNamespaceFailed,  None,       "setting the selection namespace for the page ticket failed") \
    BRINDLE_EVENT(44, JobTicketMissing,              None,       "GetPageSettings: no job ticket")              \
    BRINDLE_EVENT(45, JobTicketRewindFailed,         None,       "rewinding the job ticket failed")             \
    BRINDLE_EVENT(46, JobTicketLoadFailed,           None,       "loading the job ticket failed")               \
    BRINDLE_EVENT(47, JobTicketNotLoaded,            None,       "the job ticket did not load successfully")    \
    BRINDLE_EVENT(48, JobSelectionNamespaceFailed,   None,       "setting the selection namespace for the job ticket failed") \
    BRINDLE_EVENT(49, Copies,                        Int32,      "copies: %s")                                  \
    BRINDLE_EVENT(50, ResolutionQueryFailed,         None,       "selecting the resolution values failed")      \
    BRINDLE_EVENT(51, ResolutionCountFailed,         None,       "reading the number of resolution values failed") \
    BRINDLE_EVENT(52, TooManyResolutions,            None,       "more than two resolution values")             \
    BRINDLE_EVENT(53, ResolutionItemFailed,          None,       "fetching a resolution value failed")          \
    BRINDLE_EVENT(54, ResolutionTextFailed,          None,       "reading a resolution value's text failed")    \
    BRINDLE_EVENT(55, ResolutionConversionFailed,    None,       "converting a resolution value failed")        \
    BRINDLE_EVENT(56, Resolution,                    Double,     "resolution: %s dpi")                          \
    BRINDLE_EVENT(57, WidthQueryFailed,              None,       "selecting the media width failed")            \
    BRINDLE_EVENT(58, WidthTextFailed,               None,       "reading the media width's text failed")       \
    BRINDLE_EVENT(59, WidthMicrons,                  Int32,      "media width: %s microns")                     \
    BRINDLE_EVENT(60, WidthConversionFailed,         None,       "converting the media width failed")           \
    BRINDLE_EVENT(61, Width,                         Double,     "media width: %s (1/96 inch)")                 \
    BRINDLE_EVENT(62, HeightQueryFailed,             None,       "selecting the media height failed")           \
    BRINDLE_EVENT(63, HeightTextFailed,              None,       "reading the media height's text failed")      \
    BRINDLE_EVENT(64, HeightMicrons,                 Int32,      "media height: %s microns")                    \
    BRINDLE_EVENT(65, HeightConversionFailed,        None,       "converting the media height failed")          \
    BRINDLE_EVENT(66, Height,                        Double,     "media height: %s (1/96 inch)")                \
    BRINDLE_EVENT(67, LandscapeQueryFailed,          None,       "selecting the landscape option failed")       \
    BRINDLE_EVENT(68, MediaSize,                     TwoDoubles, "media size: %s x %s (1/96 inch)")             \
    BRINDLE_EVENT(69, CopiesQuery,                   Hresult,    "copies selected: %s")                         \
    BRINDLE_EVENT(70, CopiesQueryFailed,             None,       "selecting the copy count failed")             \
    BRINDLE_EVENT(71, CopiesTextFetched,             Hresult,    "copy count's text read: %s")                  \
    BRINDLE_EVENT(72, CopiesText,                    Wide,       "copy count's text: \"%s\"")                   \
    BRINDLE_EVENT(73, CopiesTextFailed,              None,       "reading the copy count's text failed")        \
    BRINDLE_EVENT(74, CopiesConverted,               Int32,      "copy count converted: %s")                    \
    BRINDLE_EVENT(75, CopiesConversionFailed,        None,       "converting the copy count failed")
// clang-format on

BRINDLE_TRACE_UNIT("ticket", messageGuid, BRINDLE_TICKET_EVENTS)

}  // namespace Brindle::TicketEvents
