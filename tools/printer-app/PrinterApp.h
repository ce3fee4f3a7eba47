#pragma once
// brindle-printer-app: the photo printer as an IPP Everywhere printer
// application on PAPPL. Phones, Macs, PCs and print servers send it XPS,
// JPEG, PNG, PWG raster or Apple raster; every job leaves as the printer's
// byte stream, held until the job is whole.
//
// XPS documents and photos are printed by the CUPS filter program in child
// processes that take job after job (the print run of `brindle print`, with
// the job's IPP options as its ticket), so that no document can take the
// server down.
// PWG and Apple raster pages, which PAPPL reads itself, are encoded in the
// server straight into the stream.

#include <pappl/pappl.h>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace Brindle::PrinterApp {

inline constexpr const char* driverName = "brindle_photo";

// The type of a document sent as application/octet-stream, by its first
// bytes: XPS (a ZIP that names a fixed document sequence, document or
// page), JPEG, PNG, PWG raster or Apple raster; nullptr for anything else.
const char* SniffFormat(const unsigned char* head, std::size_t size);

// How the printer application was started: its name (argv[0]'s last part),
// which names its socket and default state file, and the folder of its
// program, where the filter program is looked for first.
struct Invocation {
    std::string baseName;
    std::string programFolder;
};
const Invocation& CurrentInvocation();
void SetInvocation(const char* argv0);

// papplMainloop's callbacks.
pappl_system_t* MakeSystem(int optionCount, cups_option_t* options, void* data);
bool FillDriver(pappl_system_t* system, const char* driver, const char* deviceUri, const char* deviceId,
                pappl_pr_driver_data_t* driverData, ipp_t** driverAttributes, void* data);

// The filter for XPS documents and photos: runs the filter program and
// sends what it writes to the device once the job has printed whole.
bool PrintDocument(pappl_job_t* job, pappl_device_t* device, void* data);

// The filter processes that print documents and photos, each taking job
// after job (`brindle-cups --serve`, FilterService.h).
struct FilterWorker {
    pid_t pid = -1;
    int socket = -1;
    unsigned jobs = 0;  // printed so far
    std::chrono::steady_clock::time_point idleSince;
};
// The filter program: beside this program in a build tree, else where the
// CUPS driver installs it.
std::string FilterProgram();
// An idle worker, or a new one; false, with the reason, when none can start.
bool TakeFilterWorker(FilterWorker* worker, std::string* error);
// Back to the idle ones, after a job it answered for.
void GiveBackFilterWorker(FilterWorker worker);
// Closes the worker's socket and waits for it to end (one that was stopped
// or has ended on its own); its wait status.
int EndFilterWorker(FilterWorker& worker);
// A timer callback that ends the workers idle for 30 s; and the end of all
// idle workers, when the server stops.
bool EndIdleFilterWorkers(pappl_system_t* system, void* data);
void EndAllFilterWorkers();

// PAPPL 1.3.1 may run two jobs of one printer at once, sharing its device,
// which the first to end closes (PrinterTurns.cpp). A job's use of the
// device is a turn: StartPrinterTurn waits while another job of the printer
// has one; EndPrinterTurn returns once every job that started beside it
// has ended its turn too.
void StartPrinterTurn(pappl_printer_t* printer);
void EndPrinterTurn(pappl_printer_t* printer);
class PrinterTurn {
public:
    explicit PrinterTurn(pappl_printer_t* printer) : printer(printer) { StartPrinterTurn(printer); }
    ~PrinterTurn() { EndPrinterTurn(printer); }
    PrinterTurn(const PrinterTurn&) = delete;
    PrinterTurn& operator=(const PrinterTurn&) = delete;

private:
    pappl_printer_t* printer;
};

// The raster callbacks, for PWG and Apple raster.
bool StartRasterJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
bool StartRasterPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool WriteRasterLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned y,
                     const unsigned char* line);
bool EndRasterPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool EndRasterJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

// A document the printer cannot read, sent as application/octet-stream:
// refused with the reason.
bool RefuseUnknownDocument(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

class FirstImageCapture;

// The folder where finished jobs' images wait for their thumbnails: the
// spool folder, once AddRecentPrintsPage has been called.
std::string ThumbnailFolder();

// Sends a held stream (from its start) to the device; false, with the
// job's message set, when the device refuses it.
bool SendHeldStream(pappl_job_t* job, pappl_device_t* device, int held, FirstImageCapture* capture);

// Ends a job as aborted for its document: the reason as the job's message,
// with document-format-error for a document that cannot be read, or
// document-unprintable-error for one that can be read but not printed.
void FailDocument(pappl_job_t* job, const std::string& reason, bool formatError);

// The first image of a stream (the first page's JPEG, after the copy-count
// header), taken from the stream's bytes as they go to the device: the
// source of the job's thumbnail. It is written as it passes to a file of
// `folder` that has no name; where the folder cannot hold one, it is kept
// in memory. Bytes past the image are not kept, nor an image past 64 MiB.
class FirstImageCapture {
public:
    explicit FirstImageCapture(std::string folder);
    ~FirstImageCapture();
    FirstImageCapture(const FirstImageCapture&) = delete;
    FirstImageCapture& operator=(const FirstImageCapture&) = delete;

    void Take(const char* bytes, std::size_t count);
    // Once the whole image has passed: its file, handed over to the caller
    // (-1 when it is kept in memory), or the image in memory.
    int TakeFile();
    std::string_view Memory() const;

private:
    enum class State { Before, Inside, Whole, Dropped };
    void Keep(std::string_view bytes);
    void Drop();

    const std::string folder;
    State state = State::Before;
    std::string tail;  // the last bytes taken, where a marker may begin
    int file = -1;
    std::string memory;
    std::size_t kept = 0;
};

// Keeps a thumbnail of a finished job's first page (its image, captured),
// for the web interface's "Recent prints" page, which AddRecentPrintsPage
// adds; the image waits in the spool folder until the page is shown.
void KeepThumbnail(pappl_job_t* job, FirstImageCapture& capture);
void AddRecentPrintsPage(pappl_system_t* system, const std::string& spoolFolder);

}  // namespace Brindle::PrinterApp
