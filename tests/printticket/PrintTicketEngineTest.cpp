/*
 * Exercises the print-ticket engine's C-style API end to end: checking printer names, opening
 * providers, merging and validating tickets, and closing. The fixture gives each test a fresh
 * configuration folder, named from the process id and test name, and points BRINDLE_CONFIG_DIR at
 * it before any call. Open records each provider it gets so TearDown can close them all. Merge
 * writes into an empty stream and gathers the status, the written ticket text and the narrowed
 * error text in one value. The tests then check name lookup, per-scope merging, error text for
 * malformed input, libxml2 allocation failure, prefix binding, configured printers, thread
 * identity and stale handles.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Errors.h"
#include "platform/PrintTicket.h"
#include "platform/Security.h"
#include "runtime/security/TokenTable.h"
#include "runtime/xml/XmlParse.h"
#include "support/PrintTicketFixtures.h"
#include "support/ScopedEnvironment.h"

namespace Brindle {
namespace {

using namespace Testing::Tickets;

// Both the schema query and the open return this for any name that is not a printer, including
// empty and path-like names.
const HRESULT unknownPrinter = HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME);

// Copies each UTF-16 unit into a char by truncation, so only ASCII text comes through unchanged.
// The length comes from SysStringLen, and a null BSTR yields an empty string because the loop
// tests text first.
std::string Narrow(BSTR text) {
    std::string narrow;
    for (UINT i = 0; text && i < SysStringLen(text); ++i) narrow += static_cast<char>(text[i]);
    return narrow;
}

// Status starts as E_FAIL, so a Merged that no call has filled in never reads as success.
struct Merged {
    HRESULT status = E_FAIL;
    std::string ticket;
    std::string error;
};

// Runs against a configuration folder of its own, empty unless a test adds
// printers, so that the built-in printer serves.
class PrintTicketEngineTest : public ::testing::Test {
protected:
    // The pid and test name keep concurrent runs and separate tests from sharing a folder. The
    // printers subfolder starts empty, so only the built-in printer exists until AddPrinter is
    // called.
    void SetUp() override {
        config = std::filesystem::path(::testing::TempDir()) /
                 ("brindle-config-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run with the same pid and test name.
        std::filesystem::remove_all(config);
        std::filesystem::create_directories(config / "printers");
        environment.Set("BRINDLE_CONFIG_DIR", config.string());
    }
    // Closes only the providers Open recorded. A handle a test opened and closed itself is not in
    // the list, so it is never closed twice.
    void TearDown() override {
        for (HPTPROVIDER provider : providers) PTCloseProvider(provider);
        std::filesystem::remove_all(config);
    }

    // Asks for schema version 1 as both the highest and the preferred version, and expects 1 to be
    // the one used. A failed open still returns null, and only non-null handles are kept for
    // TearDown.
    HPTPROVIDER Open(const char16_t* printer = u"Brindle Photo") {
        HPTPROVIDER provider = nullptr;
        DWORD used = 0;
        EXPECT_EQ(PTOpenProviderEx(printer, 1, 1, &provider, &used), S_OK);
        EXPECT_EQ(used, 1u);
        if (provider) providers.push_back(provider);
        return provider;
    }

    // The result stream starts empty, so any text read back afterwards was written by the engine.
    // The malformed-ticket test relies on this to prove nothing was written on failure. The error
    // BSTR is freed once it has been copied.
    Merged Merge(HPTPROVIDER provider, const std::string& base, const std::string& delta,
                 EPrintTicketScope scope = kPTJobScope) {
        const ComPtr<IStream> result = StreamOver("");
        BSTR error = nullptr;
        Merged merged;
        merged.status =
            PTMergeAndValidatePrintTicket(provider, StreamOver(base).Get(), StreamOver(delta).Get(), scope,
                                          result.Get(), &error);
        merged.ticket = ContentOf(result.Get());
        merged.error = Narrow(error);
        SysFreeString(error);
        return merged;
    }

    // Each configured printer is a folder under printers holding capabilities.xml and ticket.xml.
    // Every ofstream is a temporary that closes at the end of its statement, so each file is
    // complete before the next call. The text is written verbatim, so a test can store a broken
    // file on purpose.
    void AddPrinter(const std::string& name, const std::string& capabilities, const std::string& ticket) {
        std::filesystem::create_directories(config / "printers" / name);
        std::ofstream(config / "printers" / name / "capabilities.xml") << capabilities;
        std::ofstream(config / "printers" / name / "ticket.xml") << ticket;
    }

    std::filesystem::path config;
    std::vector<HPTPROVIDER> providers;
    Testing::ScopedEnvironment environment;
};

// The built-in printer's default ticket, as a pipeline would hand it over.
std::string DefaultTicket() {
    // The base that most merges start from: one copy, the 4x6 medium, portrait, and 300 by 300
    // resolution. Each case then checks which of these its delta changed.
    return Ticket(Copies("1") + MediaSize("psk:NorthAmerica4x6", 101600, 152400) + Orientation("Portrait") +
                  Resolution({"300", "300"}));
}

// Counts overlapping matches, because each search resumes one past the previous match's start. For
// example, "aa" in "aaa" is found at 0 and then at 1, giving 2.
int Count(const std::string& text, const std::string& what) {
    int count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// Empty names, "..", and names with slashes are refused exactly like a missing printer, so a name
// can never reach outside the printers folder.
TEST_F(PrintTicketEngineTest, KnowsTheBuiltInPrinterAndOnlyPlainNames) {
    DWORD version = 0;
    EXPECT_EQ(PTQuerySchemaVersionSupport(u"Brindle Photo", &version), S_OK);
    EXPECT_EQ(version, 1u);
    for (const char16_t* name : {u"No Such Printer", u"", u"..", u"../../etc", u"a/b"}) {
        EXPECT_EQ(PTQuerySchemaVersionSupport(name, &version), unknownPrinter);
        // Seeded non-null so the check below proves that a failed open resets the out-parameter.
        HPTPROVIDER provider = reinterpret_cast<HPTPROVIDER>(1);
        DWORD used = 0;
        EXPECT_EQ(PTOpenProviderEx(name, 1, 1, &provider, &used), unknownPrinter);
        EXPECT_EQ(provider, nullptr);
    }
}

// One merge row: the delta, the scope to merge at, the expected status, and substrings the result
// must and must not contain.
struct MergeCase {
    const char* name;
    std::string delta;
    EPrintTicketScope scope;
    HRESULT status;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

// S_PT_CONFLICT_RESOLVED marks rows where the engine had to replace a delta value. Rounding alone
// is no conflict: "2.5" becomes 3, and " 1.999 " becomes 2 with its spaces accepted.
TEST_F(PrintTicketEngineTest, MergesScopesAndValidatesAgainstTheBuiltInPrinter) {
    const HPTPROVIDER provider = Open();
    const MergeCase cases[] = {
        {"copies replace the base's", Ticket(Copies("3")), kPTJobScope, S_PT_NO_CONFLICT,
         {">3</psf:Value>", "psk:NorthAmerica4x6"}, {">1</psf:Value>"}},
        {"a named medium gets its sizes", Ticket(MediaOption("psk:ISOA4")), kPTJobScope, S_PT_NO_CONFLICT,
         {"psk:ISOA4", ">210000<", ">297000<"}, {"NorthAmerica4x6"}},
        {"names compare by namespace, not prefix", Ticket(MediaOption("kw:NorthAmerica5x7", "kw"), "kw"), kPTJobScope,
         S_PT_NO_CONFLICT, {"psk:NorthAmerica5x7", ">127000<", ">177800<"}, {"NorthAmerica4x6", "kw:"}},
        {"a medium the printer lacks falls back to its default",
         Ticket(MediaSize("psk:NorthAmericaLetter", 215900, 279400)), kPTJobScope, S_PT_CONFLICT_RESOLVED,
         {"psk:NorthAmerica4x6", ">101600<"}, {"Letter", "215900"}},
        {"the printer's own medium", Ticket(MediaOption("brd:Photo6x8"), "psk", "xmlns:brd=\"urn:brindle:printers:photo\""),
         kPTJobScope, S_PT_NO_CONFLICT, {":Photo6x8\"", ">203200<"}, {"NorthAmerica4x6"}},
        {"a size that disagrees with the named medium is the printer's",
         Ticket(MediaSize("psk:ISOA4", 1, 2)), kPTJobScope, S_PT_CONFLICT_RESOLVED, {">210000<", ">297000<"}, {">2<"}},
        {"copies above the range are clamped", Ticket(Copies("5000")), kPTJobScope, S_PT_CONFLICT_RESOLVED,
         {">999</psf:Value>"}, {"5000"}},
        {"copies below the range are clamped", Ticket(Copies("0")), kPTJobScope, S_PT_CONFLICT_RESOLVED,
         {">1</psf:Value>"}, {">0<"}},
        {"copies that are no number become the default", Ticket(Copies("many")), kPTJobScope, S_PT_CONFLICT_RESOLVED,
         {">1</psf:Value>"}, {"many"}},
        {"a half is rounded away from zero", Ticket(Copies("2.5")), kPTJobScope, S_PT_NO_CONFLICT,
         {">3</psf:Value>"}, {"2.5"}},
        {"a fraction is rounded to the nearest", Ticket(Copies(" 1.999 ")), kPTJobScope, S_PT_NO_CONFLICT,
         {">2</psf:Value>"}, {"1.999"}},
        {"a number past any integer is clamped to the maximum", Ticket(Copies("12345678901234567890123456")),
         kPTJobScope, S_PT_CONFLICT_RESOLVED, {">999</psf:Value>"}, {"123456"}},
        {"a negative number past any integer is clamped to the minimum", Ticket(Copies("-12345678901234567890123456")),
         kPTJobScope, S_PT_CONFLICT_RESOLVED, {">1</psf:Value>"}, {"123456"}},
        {"an exponent is no number", Ticket(Copies("1e3")), kPTJobScope, S_PT_CONFLICT_RESOLVED,
         {">1</psf:Value>"}, {"1e3"}},
        {"an unnamed option is matched by its values", Ticket(Resolution({"300", "300"})), kPTJobScope,
         S_PT_NO_CONFLICT, {"psk:ResolutionX"}, {}},
        {"an unnamed option the printer lacks falls back", Ticket(Resolution({"600", "600"})), kPTJobScope,
         S_PT_CONFLICT_RESOLVED, {">300<"}, {">600<"}},
        {"page scope drops job-level settings", Ticket(Copies("3")), kPTPageScope, S_PT_NO_CONFLICT,
         {"psk:PageMediaSize", "psk:PageOrientation"}, {"JobCopiesAllDocuments"}},
        {"document scope keeps document-level settings",
         Ticket("<psf:Feature name=\"psk:DocumentCollate\"><psf:Option name=\"psk:Collated\"/></psf:Feature>"),
         kPTDocumentScope, S_PT_NO_CONFLICT, {"psk:DocumentCollate", "psk:PageMediaSize"}, {"JobCopiesAllDocuments"}},
        {"page scope drops document-level settings",
         Ticket("<psf:Feature name=\"psk:DocumentCollate\"><psf:Option name=\"psk:Collated\"/></psf:Feature>"),
         kPTPageScope, S_PT_NO_CONFLICT, {"psk:PageMediaSize"}, {"DocumentCollate"}},
        {"a private setting the printer does not describe is kept",
         Ticket("<psf:Feature name=\"my:JobFinish\"><psf:Option name=\"my:Gloss\"/></psf:Feature>", "psk",
                "xmlns:my=\"urn:example:finish\""),
         kPTPageScope, S_PT_NO_CONFLICT, {":JobFinish\"", ":Gloss\"", "\"urn:example:finish\""}, {}},
    };
    for (const MergeCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const Merged merged = Merge(provider, DefaultTicket(), testCase.delta, testCase.scope);
        // On a status mismatch, the engine's error text is printed.
        EXPECT_EQ(merged.status, testCase.status) << merged.error;
        // Even a resolved conflict leaves the error text empty; only failures produce text.
        EXPECT_EQ(merged.error, "");
        for (const std::string& text : testCase.present) EXPECT_NE(merged.ticket.find(text), std::string::npos) << text << "\n" << merged.ticket;
        for (const std::string& text : testCase.absent) EXPECT_EQ(merged.ticket.find(text), std::string::npos) << text << "\n" << merged.ticket;
        // Whatever the delta or scope, the result holds exactly one PageMediaSize feature, so a
        // replaced medium never leaves a duplicate behind.
        EXPECT_EQ(Count(merged.ticket, "name=\"psk:PageMediaSize\""), 1) << merged.ticket;
        // The result is a complete ticket: it merges again as a base.
        EXPECT_TRUE(SUCCEEDED(Merge(provider, merged.ticket, Ticket("")).status));
    }
}

TEST_F(PrintTicketEngineTest, MalformedTicketsFailWithTextSayingWhatAndWhere) {
    const HPTPROVIDER provider = Open();
    struct Case {
        const char* name;
        std::string base;
        std::string delta;
        HRESULT status;
        std::vector<std::string> said;
    } cases[] = {
        {"base not well-formed", "<psf:PrintTicket>\n<unclosed>", Ticket(""), E_PRINTTICKET_FORMAT,
         {"base ticket", "line 2"}},
        {"delta not well-formed", DefaultTicket(), "<a>\n\n</b>", E_DELTA_PRINTTICKET_FORMAT,
         {"delta ticket", "line 3"}},
        {"delta is capabilities", DefaultTicket(),
         std::string("<psf:PrintCapabilities xmlns:psf=\"") + frameworkUri + "\"/>", E_DELTA_PRINTTICKET_FORMAT,
         {"delta ticket", "psf:PrintCapabilities", "psf:PrintTicket"}},
        {"base in no namespace", "<PrintTicket/>", Ticket(""), E_PRINTTICKET_FORMAT, {"base ticket", "PrintTicket"}},
        {"delta name with an undeclared prefix", DefaultTicket(),
         Ticket("\n<psf:Feature name=\"zz:PageMediaSize\"/>"), E_DELTA_PRINTTICKET_FORMAT,
         {"delta ticket", "line 4", "'zz'"}},
        {"delta feature without a name", DefaultTicket(), Ticket("<psf:Feature/>"), E_DELTA_PRINTTICKET_FORMAT,
         {"delta ticket", "no name"}},
        {"delta with a document type", DefaultTicket(),
         "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY a 'aaaa'>]><psf:PrintTicket/>", E_DELTA_PRINTTICKET_FORMAT,
         {"delta ticket", "document type"}},
        {"delta over 16 MiB", DefaultTicket(), Ticket(std::string((16 << 20) + 1, ' ')), E_DELTA_PRINTTICKET_FORMAT,
         {"delta ticket", "16 MiB"}},
        {"base over 16 MiB", Ticket(std::string((16 << 20) + 1, ' ')), Ticket(""), E_PRINTTICKET_FORMAT,
         {"base ticket", "16 MiB"}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const Merged merged = Merge(provider, testCase.base, testCase.delta);
        EXPECT_EQ(merged.status, testCase.status);
        EXPECT_EQ(merged.ticket, "");  // nothing written
        // Every expected fragment must appear somewhere in the error text.
        for (const std::string& text : testCase.said) EXPECT_NE(merged.error.find(text), std::string::npos) << merged.error;
    }
}

// The full merge is done first without failures, giving the status and ticket that any completed
// merge must match.
TEST_F(PrintTicketEngineTest, AParserOutOfMemoryFailsTheMergeInsteadOfMergingWhatWasRead) {
    const HPTPROVIDER provider = Open();
    const std::string delta = Ticket(Copies("7") + MediaOption("psk:ISOA4"));
    const Merged whole = Merge(provider, DefaultTicket(), delta);
    ASSERT_EQ(whole.status, S_PT_NO_CONFLICT) << whole.error;

    // Each allocation of libxml2's in turn fails, and every one after it.
    int outOfMemory = 0;
    // Raises the budget one allocation at a time until a merge completes without running out of
    // memory. That merge is compared with the full one, and the loop stops. The 100000 bound only
    // caps the loop.
    for (long budget = 0; budget < 100000; ++budget) {
        Runtime::Xml::FailXmlAllocationsAfter(budget);
        const Merged merged = Merge(provider, DefaultTicket(), delta);
        // Reset straight after the call so the checks and the next budget's setup allocate without
        // limits.
        Runtime::Xml::FailXmlAllocationsAfter(-1);
        if (merged.status == E_OUTOFMEMORY) {
            ++outOfMemory;
            EXPECT_EQ(merged.ticket, "") << "after " << budget << " allocations";
            continue;
        }
        // Anything else is the whole merge, never one of a ticket cut short.
        EXPECT_EQ(merged.status, whole.status) << "after " << budget << " allocations: " << merged.error;
        EXPECT_EQ(merged.ticket, whole.ticket) << "after " << budget << " allocations";
        break;
    }
    // At least one budget must have produced E_OUTOFMEMORY; otherwise the hook never reached the
    // merge and the test proved nothing.
    EXPECT_GT(outOfMemory, 0);
}

TEST_F(PrintTicketEngineTest, TheResultBindsItsOwnPrefixesForEveryNameItUses) {
    // The delta binds the keywords to "psf2" and a private namespace to the
    // prefix "psk", which the result must not confuse with the keywords.
    const std::string delta =
        std::string("<psf:PrintTicket xmlns:psf=\"") + frameworkUri + "\" xmlns:psf2=\"" + keywordsUri +
        "\" xmlns:psk=\"urn:example:private\"><psf:Feature name=\"psk:PageFinish\" xml:lang=\"en\">"
        "<psf:Option name=\"psk:Matte\"/></psf:Feature><psf:ParameterInit name=\"psf2:JobCopiesAllDocuments\">"
        "<psf:Value>2</psf:Value></psf:ParameterInit></psf:PrintTicket>";
    // A second Open call follows at the end; both providers are recorded and closed by TearDown.
    const Merged merged = Merge(Open(), DefaultTicket(), delta);
    ASSERT_TRUE(SUCCEEDED(merged.status)) << merged.error;
    EXPECT_NE(merged.ticket.find("name=\"psk:JobCopiesAllDocuments\""), std::string::npos) << merged.ticket;
    // The result binds "psk" to the keywords, so the private PageFinish has to appear under some
    // other prefix.
    EXPECT_EQ(merged.ticket.find("name=\"psk:PageFinish\""), std::string::npos) << merged.ticket;
    // The private feature keeps its xml:lang attribute alongside its new prefix.
    EXPECT_NE(merged.ticket.find(":PageFinish\" xml:lang=\"en\""), std::string::npos) << merged.ticket;
    // The xml prefix is built into XML and must never be declared.
    EXPECT_EQ(merged.ticket.find("xmlns:xml"), std::string::npos) << merged.ticket;
    // The delta's copies replace the base's rather than adding a second entry.
    EXPECT_EQ(Count(merged.ticket, "JobCopiesAllDocuments"), 1);
    EXPECT_TRUE(SUCCEEDED(Merge(Open(), merged.ticket, Ticket("")).status));
}

// Studio offers only A5 and A4, and its ticket.xml defaults to A4.
TEST_F(PrintTicketEngineTest, ConfiguredPrintersServeTheirOwnCapabilities) {
    const std::string capabilities =
        std::string("<psf:PrintCapabilities xmlns:psf=\"") + frameworkUri + "\" xmlns:psk=\"" + keywordsUri +
        "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">" +
        "<psf:Feature name=\"psk:PageMediaSize\">"
        "<psf:Option name=\"psk:ISOA5\"><psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:Value>148000</psf:Value>"
        "</psf:ScoredProperty></psf:Option>"
        "<psf:Option name=\"psk:ISOA4\"><psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:Value>210000</psf:Value>"
        "</psf:ScoredProperty></psf:Option></psf:Feature></psf:PrintCapabilities>";
    AddPrinter("Studio", capabilities, Ticket(MediaOption("psk:ISOA4")));
    AddPrinter("Broken", "<psf:PrintCapabilities", Ticket(""));

    DWORD version = 0;
    EXPECT_EQ(PTQuerySchemaVersionSupport(u"Studio", &version), S_OK);
    // A 4x6 request that Studio lacks is resolved to A4, the medium of Studio's own default
    // ticket.
    const Merged merged = Merge(Open(u"Studio"), Ticket(""), Ticket(MediaOption("psk:NorthAmerica4x6")));
    EXPECT_EQ(merged.status, S_PT_CONFLICT_RESOLVED);
    EXPECT_NE(merged.ticket.find("psk:ISOA4"), std::string::npos) << merged.ticket;

    HPTPROVIDER provider = nullptr;
    DWORD used = 0;
    // The truncated capabilities file is reported when the provider is opened, as a capabilities
    // format error.
    EXPECT_EQ(PTOpenProviderEx(u"Broken", 1, 1, &provider, &used), E_PRINTCAPABILITIES_FORMAT);
    // The built-in printer stays beside the configured ones.
    EXPECT_EQ(PTQuerySchemaVersionSupport(u"Brindle Photo", &version), S_OK);
}

// Needs root because it must create a token for another user and impersonate it on this thread.
TEST_F(PrintTicketEngineTest, PrinterFilesAreReadUnderTheThreadsIdentity) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    AddPrinter("Private", std::string("<psf:PrintCapabilities xmlns:psf=\"") + frameworkUri + "\"/>", Ticket(""));
    // Mode 0700 lets only the folder's owner, the root process that created it, enter it.
    ASSERT_EQ(chmod((config / "printers" / "Private").c_str(), 0700), 0);
    HANDLE token = nullptr;
    ASSERT_EQ(Runtime::Tokens::CreateUserToken(uid_t{65534}, &token), S_OK);
    DWORD version = 0;
    ASSERT_TRUE(SetThreadToken(nullptr, token));
    const HRESULT asUser = PTQuerySchemaVersionSupport(u"Private", &version);
    // Reverts to the process identity before checking, so the remaining calls run as root.
    ASSERT_TRUE(SetThreadToken(nullptr, nullptr));
    EXPECT_EQ(asUser, E_ACCESSDENIED);
    // The same query now succeeds, so the earlier denial came from the thread's identity at the
    // time of reading, not from a result kept afterwards.
    EXPECT_EQ(PTQuerySchemaVersionSupport(u"Private", &version), S_OK);
    Runtime::Tokens::CloseUserToken(token);
}

// This handle is never added to the providers list, so TearDown does not close it a third time.
TEST_F(PrintTicketEngineTest, ClosedOrUnknownProvidersAreRefused) {
    HPTPROVIDER provider = nullptr;
    DWORD used = 0;
    ASSERT_EQ(PTOpenProviderEx(u"Brindle Photo", 1, 1, &provider, &used), S_OK);
    EXPECT_EQ(PTCloseProvider(provider), S_OK);
    // A second close of the same handle is refused rather than treated as success.
    EXPECT_EQ(PTCloseProvider(provider), E_HANDLE);
    EXPECT_EQ(Merge(provider, DefaultTicket(), Ticket("")).status, E_HANDLE);
    // Schema version 0 is refused as an invalid argument before any printer lookup result is
    // returned.
    EXPECT_EQ(PTOpenProviderEx(u"Brindle Photo", 0, 0, &provider, &used), E_INVALIDARG);
}

}  // namespace
}  // namespace Brindle
