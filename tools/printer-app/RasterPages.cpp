// PWG and Apple raster: PAPPL reads the client's pages and hands them over
// line by line; each line goes straight into the page's JPEG encoder, and
// each page into the held stream, laid out as every job's stream is. The
// stream is sent to the device only once the last page is in: a job that
// fails or is cancelled sends nothing.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "PrinterApp.h"
#include "RasterJob.h"

namespace Brindle::PrinterApp {
namespace {

struct RasterJobState {
    int held = -1;
    std::unique_ptr<Cli::RasterStreamWriter> writer;
    std::size_t lineBytes = 0;
    Runtime::Status failed;

    ~RasterJobState() {
        writer.reset();
        if (held >= 0) close(held);
    }
};

RasterJobState* StateOf(pappl_job_t* job) { return static_cast<RasterJobState*>(papplJobGetData(job)); }

// Keeps the first failure; the job ends with it.
bool Record(pappl_job_t* job, RasterJobState& state, Runtime::Status status) {
    if (!status.Failed()) return true;
    if (!state.failed.Failed()) {
        state.failed = status;
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", status.Reason().c_str());
    }
    return false;
}

}  // namespace

bool StartRasterJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
    // The printer's turn lasts until EndRasterJob, which PAPPL calls for
    // every job this starts.
    StartPrinterTurn(papplJobGetPrinter(job));
    auto state = std::make_unique<RasterJobState>();
    // The held stream is a file of the spool folder that has no name: the
    // descriptor is all that holds it, so nothing is left behind.
    char name[1024];
    const int created = papplJobOpenFile(job, name, sizeof name, nullptr, "held", "w");
    // papplJobOpenFile opens for writing only; the stream is read back to
    // be sent, so the file is opened again for both before its name goes.
    state->held = created < 0 ? -1 : open(name, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    const int openError = errno;
    if (created >= 0) {
        close(created);
        unlink(name);
    }
    if (state->held < 0) {
        FailDocument(job, std::string("cannot hold the job's stream: ") + std::strerror(openError), false);
        EndPrinterTurn(papplJobGetPrinter(job));
        return false;
    }
    state->writer = std::make_unique<Cli::RasterStreamWriter>(state->held);
    papplJobSetData(job, state.release());
    return true;
}

bool StartRasterPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned) {
    RasterJobState* state = StateOf(job);
    if (!state || state->failed.Failed()) return false;
    const cups_page_header2_t& header = options->header;
    const int components = header.cupsBitsPerPixel == 24 ? 3 : header.cupsBitsPerPixel == 8 ? 1 : 0;
    if (components == 0 || header.cupsBitsPerColor != 8)
        return Record(job, *state,
                      Runtime::Status(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT,
                                      "a raster page of " + std::to_string(header.cupsBitsPerPixel) +
                                          " bits per pixel (the printer takes 8-bit grey or RGB)"));
    state->lineBytes = header.cupsBytesPerLine;
    return Record(job, *state,
                  state->writer->StartPage(header.cupsWidth, header.cupsHeight, header.HWResolution[0],
                                           header.HWResolution[1], components, options->copies > 0 ? options->copies : 1));
}

bool WriteRasterLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned, const unsigned char* line) {
    RasterJobState* state = StateOf(job);
    if (!state || state->failed.Failed()) return false;
    return Record(job, *state, state->writer->WriteRows(line, state->lineBytes, 1));
}

bool EndRasterPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned) {
    RasterJobState* state = StateOf(job);
    if (!state || state->failed.Failed()) return false;
    return Record(job, *state, state->writer->EndPage());
}

bool EndRasterJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
    struct TurnEnds {
        pappl_printer_t* printer;
        ~TurnEnds() { EndPrinterTurn(printer); }
    } turnEnds{papplJobGetPrinter(job)};
    std::unique_ptr<RasterJobState> state(StateOf(job));
    papplJobSetData(job, nullptr);
    if (!state) return false;
    if (papplJobIsCanceled(job)) return false;
    if (!state->failed.Failed()) Record(job, *state, state->writer->Finish());
    if (state->failed.Failed()) {
        const HRESULT code = state->failed.Code();
        const bool formatError = code == WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT ||
                                 code == WINCODEC_ERR_IMAGESIZEOUTOFRANGE || code == WINCODEC_ERR_BADHEADER;
        FailDocument(job, state->failed.Reason(), formatError);
        return false;
    }
    FirstImageCapture capture(ThumbnailFolder());
    if (!SendHeldStream(job, device, state->held, &capture)) return false;
    KeepThumbnail(job, capture);
    return true;
}

}  // namespace Brindle::PrinterApp
