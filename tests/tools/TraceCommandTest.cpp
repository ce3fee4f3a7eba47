// `brindle trace`, run as a program on trace files made by the tracing
// service.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "host/FactoryEvents.h"
#include "host/FilterEvents.h"
#include "host/ModuleEvents.h"
#include "page/PageEvents.h"
#include "render/WriterEvents.h"
#include "support/TraceTesting.h"
#include "runtime/tracing/TraceSession.h"
#include "support/RunProgram.h"
#include "support/ScopedEnvironment.h"
#include "ticket/TicketEvents.h"

namespace Brindle::Testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* brindle = BRINDLE_BINARY_DIR "/brindle";

// Copies the in-memory bytes of a value in host byte order; BytesOf(42) on an int gives 2A 00 00
// 00, as the unknown-event case expects.
template <class T>
Bytes BytesOf(const T& value) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(&value);
    return Bytes(first, first + sizeof value);
}

// Narrow text with its terminating NUL included: "x" gives the two bytes 78 00.
Bytes TextBytes(const char* text) {
    return Bytes(text, text + std::char_traits<char>::length(text) + 1);
}

// UTF-16 text with its terminating NUL unit, two bytes per code unit, so a character outside the
// basic plane takes four bytes.
Bytes TextBytes(const char16_t* text) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(text);
    return Bytes(first, first + 2 * (std::char_traits<char16_t>::length(text) + 1));
}

// One message to send: the GUID and number that select its event, and the argument byte strings,
// of which WriteTrace sends at most two.
struct Message {
    GUID messageGuid;
    USHORT number;
    std::vector<Bytes> arguments;
};

// A trace file written by a session of the tracing service.
void WriteTrace(const std::string& path, const std::vector<Message>& messages) {
    // The provider is registered before the session starts, and its Logger handle is what
    // TraceMessage uses to reach the session.
    RecordingProvider provider;
    ASSERT_FALSE(Tracing::StartSession(path).Failed());
    for (const Message& message : messages) {
        const auto& arguments = message.arguments;
        // TraceMessage takes pointer and length pairs ended by a null pointer, so each argument
        // count needs its own call; arguments beyond the second are not sent.
        const ULONG result =
            arguments.empty() ? TraceMessage(provider.Logger(), filterMessageFlags, &message.messageGuid,
                                             message.number, nullptr)
            : arguments.size() == 1
                ? TraceMessage(provider.Logger(), filterMessageFlags, &message.messageGuid, message.number,
                               arguments[0].data(), arguments[0].size(), nullptr)
                : TraceMessage(provider.Logger(), filterMessageFlags, &message.messageGuid, message.number,
                               arguments[0].data(), arguments[0].size(), arguments[1].data(), arguments[1].size(),
                               nullptr);
        EXPECT_EQ(result, success);
    }
    // The brindle process reads the file only after this, once the session has ended.
    Tracing::StopSession();
}

// No event table knows this GUID, so the command has to print the GUID itself and the raw argument
// bytes.
constexpr GUID unknownGuid{0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};

// Each row is one record, sent in table order, and the command must print exactly one line per
// record in that order. Statuses are named as DescribeStatus names them, and doubles print without
// trailing zeros (300.0 as 300). Text is quoted with control bytes escaped, and arguments of the
// wrong size or missing show as hex bytes or <missing>.
TEST(TraceCommand, PrintsEachRecordWithItsArgumentsDecodedByKind) {
    const struct {
        Message message;
        const char* line;  // what follows the time and the thread
    } cases[] = {
        {{ModuleEvents::messageGuid, ModuleEvents::ProcessAttach, {}}, "module 10  module loaded"},
        {{FilterEvents::messageGuid, FilterEvents::ApartmentEntered, {BytesOf(E_FAIL)}},
         "filter 22  CoInitializeEx: 0x80004005 E_FAIL"},
        {{FilterEvents::messageGuid, FilterEvents::ApartmentEntered, {BytesOf(HRESULT_FROM_WIN32(ERROR_NOT_FOUND))}},
         "filter 22  CoInitializeEx: 0x80070490 ERROR_NOT_FOUND"},
        {{FilterEvents::messageGuid, FilterEvents::ApartmentEntered, {BytesOf(0x12345678)}},
         "filter 22  CoInitializeEx: 0x12345678"},
        {{FilterEvents::messageGuid, FilterEvents::DebugModeResult, {BytesOf(-7)}}, "filter 40  debug mode: -7"},
        {{FactoryEvents::messageGuid, FactoryEvents::InterfaceReturned, {BytesOf(0xDEADBEEFu)}},
         "factory 15  interface pointer returned: 0xDEADBEEF"},
        {{FilterEvents::messageGuid, FilterEvents::TicketResolution, {BytesOf(300.0)}},
         "filter 30  page resolution from the ticket: 300 dpi"},
        {{TicketEvents::messageGuid, TicketEvents::Width, {BytesOf(static_cast<double>(793.7008f))}},
         "ticket 61  media width: 793.7008 (1/96 inch)"},
        {{TicketEvents::messageGuid, TicketEvents::Resolution, {BytesOf(0.1)}}, "ticket 56  resolution: 0.1 dpi"},
        {{WriterEvents::messageGuid, WriterEvents::TableLength, {BytesOf(std::uint64_t{24})}},
         "writer 62  offset table: 24 bytes"},
        {{TicketEvents::messageGuid, TicketEvents::MediaSize, {BytesOf(384.0), BytesOf(576.0)}},
         "ticket 68  media size: 384 x 576 (1/96 inch)"},
        {{FilterEvents::messageGuid, FilterEvents::DebugModeText, {TextBytes("1")}},
         "filter 39  debug-mode registry value: \"1\""},
        {{PageEvents::messageGuid, PageEvents::PartUriText, {TextBytes(u"/Pages/\u00e9t\u00e9 \U0001F600.fpage")}},
         "page 69  part URI: \"/Pages/\u00e9t\u00e9 \U0001F600.fpage\""},
        // Text from a job cannot drive the terminal.
        {{FilterEvents::messageGuid, FilterEvents::DebugModeText, {TextBytes("a\x1b[2Jb")}},
         "filter 39  debug-mode registry value: \"a\\x1B[2Jb\""},
        // Bytes that do not fit the kind are shown, not misread.
        {{FilterEvents::messageGuid, FilterEvents::ApartmentEntered, {Bytes{1, 2}}},
         "filter 22  CoInitializeEx: <01 02>"},
        {{FilterEvents::messageGuid, FilterEvents::DebugModeText, {Bytes{'a', 'b'}}},
         "filter 39  debug-mode registry value: \"<61 62>\""},
        {{FilterEvents::messageGuid, FilterEvents::TicketResolution, {}},
         "filter 30  page resolution from the ticket: <missing> dpi"},
        {{unknownGuid, 12, {BytesOf(42), TextBytes("x")}},
         "{01020304-0506-0708-090A-0B0C0D0E0F10} 12  unknown event <2A 00 00 00> <78 00>"},
        {{FilterEvents::messageGuid, 99, {}}, "{61EAE211-98CE-39C3-A94A-6877B4FCF6DC} 99  unknown event"},
    };
    TemporaryFolder folder;
    std::vector<Message> messages;
    for (const auto& c : cases) messages.push_back(c.message);
    // All rows go into one trace file, so the line at index i belongs to case i.
    WriteTrace(folder.File("trace"), messages);

    const ProgramResult run = RunProgram({brindle, "trace", folder.File("trace")});
    EXPECT_EQ(run.exitStatus, 0) << run.error;
    EXPECT_EQ(run.error, "");
    const auto lines = run.Lines();
    // Stopping here keeps a missing or extra line from shifting every later comparison.
    ASSERT_EQ(lines.size(), std::size(cases)) << run.output;
    // Each line starts with a wall-clock time to the microsecond and a thread number, each
    // followed by two spaces; only the rest is compared exactly.
    const std::string prefix = "^[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}  [0-9]+  ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> match;
        ASSERT_TRUE(SearchPattern(lines[i], prefix, &match)) << lines[i];
        // match[0] is the whole matched prefix, so the substring is what follows the time and
        // thread.
        EXPECT_EQ(lines[i].substr(match[0].size()), cases[i].line);
    }
}

// Both records carry no arguments. Cutting 5 bytes off the end breaks only the second, so exactly
// one line prints and the command exits nonzero.
TEST(TraceCommand, BrokenFilePrintsTheRecordsBeforeTheBreakAndFails) {
    TemporaryFolder folder;
    const std::string path = folder.File("trace");
    WriteTrace(path, {{ModuleEvents::messageGuid, ModuleEvents::ProcessAttach, {}},
                      {ModuleEvents::messageGuid, ModuleEvents::CanUnloadNow, {}}});
    // The 5 bytes come out of the second record; the first stays whole.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 5);

    const ProgramResult run = RunProgram({brindle, "trace", path});
    EXPECT_NE(run.exitStatus, 0);
    const auto lines = run.Lines();
    ASSERT_EQ(lines.size(), 1u) << run.output;
    EXPECT_NE(lines[0].find("module 10  module loaded"), std::string::npos);
    // The header (16 bytes) and one record without arguments (56) stand before it.
    EXPECT_NE(run.error.find("breaks at byte 72: the record is cut short"), std::string::npos) << run.error;
}

// Wrong argument counts, an option, a missing file and a plain text file must all exit nonzero
// with nothing on stdout and their reason on stderr.
TEST(TraceCommand, UsageErrorsAndUnreadableFilesFailWithAMessage) {
    TemporaryFolder folder;
    std::ofstream(folder.File("text")) << "no trace here\n";
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{}, "usage: brindle trace FILE"},
        {{"one", "two"}, "usage: brindle trace FILE"},
        {{"--verbose"}, "usage: brindle trace FILE"},
        {{folder.File("missing")}, "cannot open the file"},
        {{folder.File("text")}, "not a Brindle trace file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command = {brindle, "trace"};
        // The command is the program, the trace subcommand, then the case's arguments; the empty
        // case gives no file at all.
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const ProgramResult run = RunProgram(command);
        EXPECT_NE(run.exitStatus, 0) << c.message;
        EXPECT_EQ(run.output, "") << c.message;
        EXPECT_NE(run.error.find(c.message), std::string::npos) << run.error;
    }
}

// BRINDLE_TRACE makes the brindle process trace itself into the named file while it runs the
// command. That file must be private, must read as a trace, and must not change the command's
// output.
TEST(TraceCommand, EnvironmentVariableTracesTheProcessOrSaysWhyNot) {
    TemporaryFolder folder;
    const std::string trace = folder.File("trace");
    WriteTrace(trace, {{ModuleEvents::messageGuid, ModuleEvents::ProcessAttach, {}}});

    const std::string envTrace = folder.File("env-trace");
    {
        // The block limits these variables to this one run, so the later runs in this test are not
        // traced into envTrace.
        ScopedEnvironment environment{{"BRINDLE_TRACE", envTrace}, {"BRINDLE_TRACE_FLAGS", "0x3"}};
        const ProgramResult run = RunProgram({brindle, "trace", trace});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.error, "");
    }
    struct stat status {};
    ASSERT_EQ(::stat(envTrace.c_str(), &status), 0);
    // Only the owner may read and write the file, even though the process umask is not set here.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // A run that recorded nothing must still leave a file that reads without error.
    EXPECT_EQ(RunProgram({brindle, "trace", envTrace}).exitStatus, 0);  // a trace file without records

    const struct {
        std::string path;
        std::string level;
        const char* reason;
    } refusals[] = {
        {folder.File("missing/trace"), "", "cannot open"},
        {envTrace, "300", "BRINDLE_TRACE_LEVEL=300"},
    };
    // A path in a missing folder, or a level of 300, which does not fit the 0 to 255 levels the
    // service takes, must not stop the command. It still exits 0 and prints the trace's one
    // record.
    for (const auto& refusal : refusals) {
        ScopedEnvironment environment{{"BRINDLE_TRACE", refusal.path}, {"BRINDLE_TRACE_LEVEL", refusal.level}};
        const ProgramResult run = RunProgram({brindle, "trace", trace});
        EXPECT_EQ(run.exitStatus, 0) << refusal.reason;
        EXPECT_EQ(run.Lines().size(), 1u) << run.output;
        // Said once, and the program goes on without a trace.
        ASSERT_EQ(std::count(run.error.begin(), run.error.end(), '\n'), 1) << run.error;
        EXPECT_NE(run.error.find("BRINDLE_TRACE: "), std::string::npos) << run.error;
        EXPECT_NE(run.error.find(refusal.reason), std::string::npos) << run.error;
    }
}

}  // namespace
}  // namespace Brindle::Testing
