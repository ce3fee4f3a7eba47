// What the pipeline hands a filter besides the parts: the property bag and
// the output stream.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/ComPtr.h"
#include "platform/Rasterization.h"
#include "runtime/pipeline/XpsJob.h"
#include "runtime/com/ErrorInfo.h"
#include "runtime/com/StreamText.h"
#include "support/ScopedEnvironment.h"

namespace Brindle {
namespace {

using namespace Runtime::Pipeline;

// Reads the bag's per-user ticket through the stream factory that the bag holds as an IUnknown.
// The 64 KiB buffer is taken in a single read, so the check on `end` requires the whole ticket to
// fit in it. The string is then cut to the bytes actually read.
std::string TicketText(IPrintPipelinePropertyBag* bag) {
    VARIANT value;
    EXPECT_EQ(bag->GetProperty(u"PerUserPrintTicket", &value), S_OK);
    EXPECT_EQ(value.vt, VT_UNKNOWN);
    ComPtr<IPrintReadStreamFactory> factory;
    EXPECT_EQ(ComPtr<IUnknown>(value.punkVal).As(factory), S_OK);
    // As took its own reference for `factory`, so clearing the variant here drops only the
    // variant's reference and the factory stays usable.
    VariantClear(&value);
    ComPtr<IPrintReadStream> stream;
    EXPECT_EQ(factory->GetStream(&stream), S_OK);
    std::string text(1 << 16, '\0');
    ULONG read = 0;
    BOOL end = FALSE;
    EXPECT_EQ(stream->ReadBytes(text.data(), static_cast<ULONG>(text.size()), &read, &end), S_OK);
    EXPECT_TRUE(end);
    text.resize(read);
    return text;
}

TEST(PipelineJob, PropertyBagCarriesTicketPrinterTokenAndRasterizationService) {
    // The pid in the name keeps test processes that run at the same time from sharing one ticket
    // file.
    const std::string ticketPath = std::string(P_tmpdir) + "/brindle-bag-" + std::to_string(getpid()) + ".xml";
    std::ofstream(ticketPath) << "<given-ticket/>";

    ComPtr<IPrintPipelinePropertyBag> withFile;
    // The printer name is empty, and the bag reports "Brindle Photo" as its printer below. The
    // handle value is passed through as the user token and checked further down.
    const Runtime::Status made = CreatePropertyBag({"", ticketPath, reinterpret_cast<HANDLE>(0x104)}, &withFile);
    ASSERT_EQ(made.Code(), S_OK) << made.Reason();
    // The file is deleted before the ticket is read, so the expected text shows that the bag took
    // the ticket's bytes when it was created.
    std::remove(ticketPath.c_str());
    EXPECT_EQ(TicketText(withFile.Get()), "<given-ticket/>");

    VARIANT value;
    ASSERT_EQ(withFile->GetProperty(u"PrinterName", &value), S_OK);
    ASSERT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(value.bstrVal), u"Brindle Photo");
    VariantClear(&value);

    ASSERT_EQ(withFile->GetProperty(u"UserSecurityToken", &value), S_OK);
    // Either integer variant type is accepted. ulVal reads the same four bytes in both cases, so
    // the 0x104 passed as the handle must come back unchanged.
    EXPECT_TRUE(value.vt == VT_UI4 || value.vt == VT_I4);
    EXPECT_EQ(value.ulVal, 0x104u);

    ASSERT_EQ(withFile->GetProperty(u"MS_IXpsRasterizationFactory", &value), S_OK);
    ASSERT_EQ(value.vt, VT_UNKNOWN);
    ComPtr<IXpsRasterizationFactory> rasterization;
    ASSERT_EQ(ComPtr<IUnknown>(value.punkVal).As(rasterization), S_OK);
    VariantClear(&value);
    ComPtr<IXpsRasterizer> rasterizer;
    // With no page given, the rasterizer is refused with E_INVALIDARG. This shows that a working
    // factory object sits behind the property without needing a real page.
    EXPECT_EQ(rasterization->CreateRasterizer(nullptr, 300.0f, XPSRAS_RENDERING_MODE_ANTIALIASED,
                                              XPSRAS_RENDERING_MODE_ANTIALIASED, &rasterizer),
              E_INVALIDARG);

    // A name the bag does not know fails with E_INVALIDARG rather than returning an empty variant.
    EXPECT_EQ(withFile->GetProperty(u"NoSuchProperty", &value), E_INVALIDARG);

    // Without a ticket file, the printer's own default ticket.
    ComPtr<IPrintPipelinePropertyBag> withDefault;
    ASSERT_EQ(CreatePropertyBag({}, &withDefault).Code(), S_OK);
    // An empty spec still gives a ticket. Only the presence of "PrintTicket" is checked, not the
    // ticket's content.
    EXPECT_NE(TicketText(withDefault.Get()).find("PrintTicket"), std::string::npos);
}

TEST(PipelineJob, PropertyBagRefusesAnUnknownPrinterAndAnUnreadableTicket) {
    ComPtr<IPrintPipelinePropertyBag> bag;
    // Each refusal carries its own status, and its reason names what was asked for: the printer
    // name here, and the ticket path below. The bag pointer stays empty after both failures.
    const Runtime::Status noPrinter = CreatePropertyBag({"No Such Printer", "", nullptr}, &bag);
    EXPECT_EQ(noPrinter.Code(), HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME));
    EXPECT_NE(noPrinter.Reason().find("No Such Printer"), std::string::npos);
    const Runtime::Status noTicket = CreatePropertyBag({"", "/nonexistent/ticket.xml", nullptr}, &bag);
    EXPECT_EQ(noTicket.Code(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_NE(noTicket.Reason().find("/nonexistent/ticket.xml"), std::string::npos);
    EXPECT_FALSE(bag);
}

TEST(PipelineJob, OutputStreamAppendsInCallOrderAndTellsWhenItIsClosed) {
    const std::string path = std::string(P_tmpdir) + "/brindle-output-" + std::to_string(getpid());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(file);
    ComPtr<IPrintWriteStream> stream;
    // The stream writes to the descriptor of a FILE that the test opened itself. IOutputState,
    // reached by As on the same object, reports what the stream has done.
    ASSERT_EQ(CreateOutputStream(fileno(file), &stream), S_OK);
    ComPtr<IOutputState> state;
    ASSERT_EQ(stream.As(state), S_OK);
    ULONG written = 0;
    EXPECT_EQ(stream->WriteBytes("abc", 3, &written), S_OK);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(stream->WriteBytes("de", 2, &written), S_OK);
    EXPECT_FALSE(state->IsClosed());
    stream->Close();
    EXPECT_TRUE(state->IsClosed());
    // BytesWritten counts only the two accepted writes: 3 + 2 = 5. The write after Close is
    // refused with E_UNEXPECTED and adds nothing, so the file holds only "abcde".
    EXPECT_EQ(state->BytesWritten(), 5u);
    EXPECT_EQ(stream->WriteBytes("f", 1, &written), E_UNEXPECTED);
    std::fclose(file);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "abcde");
    std::remove(path.c_str());
}

// A write that would take the output past BRINDLE_OUTPUT_LIMIT_MB writes
// nothing and fails with a status of its own; the writes before it stay.
TEST(PipelineJob, AWritePastTheOutputLimitWritesNothingAndFails) {
    // The variable is set to 1 only for this test's scope, which gives a 1 MiB limit.
    Testing::ScopedEnvironment environment{{outputLimitVariable, "1"}};
    const std::string path = std::string(P_tmpdir) + "/brindle-output-limit-" + std::to_string(getpid());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(file);
    ComPtr<IPrintWriteStream> stream;
    ASSERT_EQ(CreateOutputStream(fileno(file), &stream), S_OK);
    // 1048576 - 10 = 1048566 bytes. With the ten bytes written next, the output reaches the limit
    // exactly, and that is still allowed.
    const std::string block((1 << 20) - 10, 'x');
    ULONG written = 0;
    EXPECT_EQ(stream->WriteBytes(block.data(), static_cast<ULONG>(block.size()), &written), S_OK);
    EXPECT_EQ(stream->WriteBytes("0123456789", 10, &written), S_OK);  // exactly the limit
    // One byte past the limit fails as a whole: `written` stays 0, the description states the
    // bytes so far and the byte asked for, and the file stays at exactly 1 << 20 bytes.
    EXPECT_EQ(stream->WriteBytes("!", 1, &written), HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(Runtime::TakeErrorDescription(),
              "the job's output would pass the 1 MiB it may have (BRINDLE_OUTPUT_LIMIT_MB): 1048576 bytes written, "
              "1 more to write");
    std::fclose(file);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<std::size_t>(in.tellg()), std::size_t{1} << 20);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace Brindle
