/*
 * Sets up the PAPPL system for the photo printer and its one driver. MakeSystem reads the server
 * options, creates the system with its listeners, footer, idle-worker timer, format sniffing and
 * document filter, then installs the driver and loads any state file. FillDriver builds the
 * driver's capabilities from the ticket engine's built-in printer, pairing the raster callbacks
 * with a refusal for unrecognised octet-stream documents. SendHeldStream and FailDocument serve
 * the job paths: the first copies a held stream to the device through a capture, the second logs a
 * failure and sets the job's message and reason together.
 */
#include "PrinterApp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/printticket/PrinterStore.h"

namespace Brindle::PrinterApp {
namespace {

// Process-wide; filled by SetInvocation and read by CurrentInvocation, DefaultSpoolFolder and
// MakeSystem for the system's name.
Invocation invocation;

// What every page of the web interface ends with. PAPPL 1.3 needs one: it
// fails on the first page it serves without it.
constexpr const char* footerHtml =
    "Brindle photo printer &middot; prints XPS, JPEG, PNG, PWG raster and Apple raster at 300&nbsp;dpi";

// Null when the option was not given, which each caller below treats as "use the default".
const char* Option(const char* name, int count, cups_option_t* options) {
    return cupsGetOption(name, count, options);
}

constexpr const char* deviceId = "MFG:Brindle;MDL:Photo;CMD:PWGRaster,URF,JPEG,PNG,XPS;";

// A missing value, "warn" or any unknown word gives the warning level: "debug" gives DEBUG,
// "verbose" gives WARN.
pappl_loglevel_t LogLevel(const char* value) {
    const std::string_view level = value ? value : "";
    if (level == "fatal") return PAPPL_LOGLEVEL_FATAL;
    if (level == "error") return PAPPL_LOGLEVEL_ERROR;
    if (level == "info") return PAPPL_LOGLEVEL_INFO;
    if (level == "debug") return PAPPL_LOGLEVEL_DEBUG;
    return PAPPL_LOGLEVEL_WARN;
}

// PAPPL's usual spool folder: /var/spool/NAME for root, ~/.config/NAME.d for
// a user, a folder in the temporary directory as the last resort.
std::string DefaultSpoolFolder() {
    // A mkdir that fails with EEXIST still counts as success; only the parent is made here, not
    // the NAME folder itself.
    const std::string& name = invocation.baseName;
    if (getuid() == 0 && (mkdir("/var/spool", 0755) == 0 || errno == EEXIST)) return "/var/spool/" + name;
    // With HOME=/home/a and the name brindle-printer-app this gives
    // /home/a/.config/brindle-printer-app.d.
    if (const char* home = std::getenv("HOME"); home && *home) {
        const std::string config = std::string(home) + "/.config";
        if (mkdir(config.c_str(), 0700) == 0 || errno == EEXIST) return config + "/" + name + ".d";
    }
    const char* temporary = std::getenv("TMPDIR");
    // The user id in the name keeps users apart: uid 1000 gives /tmp/brindle-printer-app1000.d.
    return std::string(temporary && *temporary ? temporary : "/tmp") + "/" + name + std::to_string(getuid()) + ".d";
}

// The state file's strings live as long as the system.
std::deque<std::string> keptStrings;

// A deque never moves its elements on emplace_back, so every pointer handed out stays valid; the
// strings are never freed, and each FillDriver call adds its media names.
const char* Keep(std::string text) { return keptStrings.emplace_back(std::move(text)).c_str(); }

// The printer's stream says nothing of its ink: the supply is shown with
// its level unknown.
void SetUpPrinter(pappl_printer_t* printer, void*) {
    // One supply only; level -1 marks it unknown.
    pappl_supply_t ink{};
    ink.color = PAPPL_SUPPLY_COLOR_MULTIPLE;
    std::snprintf(ink.description, sizeof ink.description, "%s", "Photo ink");
    ink.is_consumed = true;
    ink.level = -1;
    ink.type = PAPPL_SUPPLY_TYPE_INK;
    papplPrinterSetSupplies(printer, 1, &ink);
}

// Identify-Printer: the printer has no panel or sound of its own that the
// stream can reach, so the request is shown in the printer's log.
void Identify(pappl_printer_t* printer, pappl_identify_actions_t, const char* message) {
    // A null message is logged as an empty one.
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s", message ? message : "");
}

}  // namespace

const Invocation& CurrentInvocation() { return invocation; }

void SetInvocation(const char* argv0) {
    const std::string path = argv0 ? argv0 : "brindle-printer-app";
    // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole argument is kept:
    // "/usr/bin/foo" gives "foo", "foo" stays "foo".
    invocation.baseName = path.substr(path.rfind('/') + 1);
    char self[4096];
    // readlink does not end the text with a NUL, so its length is used directly; on failure
    // programFolder keeps its earlier value.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        const std::string program(self, static_cast<std::size_t>(length));
        invocation.programFolder = program.substr(0, program.rfind('/'));
    }
}

const char* SniffFormat(const unsigned char* head, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(head), size);
    // Each test is a prefix that no other format shares, so their order does not change the
    // answer.
    if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
    if (bytes.starts_with("RaS2")) return "image/pwg-raster";
    // The explicit length keeps the trailing NUL, which a plain literal would cut off.
    if (bytes.starts_with(std::string_view("UNIRAST\0", 8))) return "image/urf";
    // A ZIP whose first parts include an XPS document's: the same test as
    // the CUPS queue's type rule.
    if (bytes.starts_with("PK\x03\x04")) {
        // Only the bytes given are searched, so a ZIP whose XPS part names lie past `size` gives
        // nullptr.
        for (const std::string_view part : {".fdseq", ".fdoc", ".fpage", "FixedDocumentSequence"})
            if (bytes.find(part) != std::string_view::npos) return "application/vnd.ms-xpsdocument";
    }
    return nullptr;
}

pappl_system_t* MakeSystem(int optionCount, cups_option_t* options, void*) {
    const char* spool = Option("spool-directory", optionCount, options);
    const std::string spoolFolder = spool ? spool : DefaultSpoolFolder();
    const char* logFile = Option("log-file", optionCount, options);
    const char* listen = Option("listen-hostname", optionCount, options);
    const std::string listenOn = listen ? listen : "localhost";
    // Any other host, "*" included, counts as reachable from the network.
    const bool network = listenOn != "localhost" && listenOn != "127.0.0.1" && listenOn != "::1";
    // Past this machine, the administrative operations need a login: PAM's
    // service for it is "login" unless auth-service names another ("none"
    // turns it off, as PAPPL has it).
    const char* service = Option("auth-service", optionCount, options);
    // An empty service is passed as null, so on localhost without auth-service no login is asked.
    const std::string authService = service ? service : network ? "login" : "";
    int port = 0;
    if (const char* value = Option("server-port", optionCount, options)) {
        char* end = nullptr;
        const long asked = std::strtol(value, &end, 10);
        // Rejects empty text, trailing characters and values out of range: "631" passes, "80x" and
        // "70000" fail. Without the option the port stays 0.
        if (*value == '\0' || *end != '\0' || asked < 0 || asked > 65535) {
            std::fprintf(stderr, "%s: bad server-port %s\n", invocation.baseName.c_str(), value);
            return nullptr;
        }
        port = static_cast<int>(asked);
    }

    const auto serverOptions = static_cast<pappl_soptions_t>(PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
                                                             PAPPL_SOPTIONS_WEB_LOG | PAPPL_SOPTIONS_NO_TLS);
    pappl_system_t* system = papplSystemCreate(
        serverOptions, invocation.baseName.c_str(), port, "_print,_universal", spoolFolder.c_str(), logFile,
        LogLevel(Option("log-level", optionCount, options)), authService.empty() ? nullptr : authService.c_str(),
        false);
    if (!system) return nullptr;
    if (const char* group = Option("admin-group", optionCount, options)) papplSystemSetAdminGroup(system, group);
    if (const char* host = Option("server-hostname", optionCount, options)) papplSystemSetHostName(system, host);
    // "*" is passed as null. On failure the system is deleted so nothing created above remains.
    if (!papplSystemAddListeners(system, listenOn == "*" ? nullptr : listenOn.c_str())) {
        std::fprintf(stderr, "%s: cannot listen on %s port %d\n", invocation.baseName.c_str(), listenOn.c_str(), port);
        papplSystemDelete(system);
        return nullptr;
    }
    papplSystemSetFooterHTML(system, footerHtml);
    // Runs EndIdleFilterWorkers every 10 seconds from the start.
    papplSystemAddTimerCallback(system, 0, 10, EndIdleFilterWorkers, nullptr);
    AddRecentPrintsPage(system, spoolFolder);
    // The lambda captures nothing, so it converts to the plain function pointer PAPPL expects.
    papplSystemSetMIMECallback(
        system, [](const unsigned char* head, size_t size, void*) { return SniffFormat(head, size); }, nullptr);
    // These four formats go through PrintDocument; PWG and Apple raster are not listed here and
    // take the driver's raster callbacks.
    for (const char* format : {"application/vnd.ms-xpsdocument", "application/oxps", "image/jpeg", "image/png"})
        papplSystemAddMIMEFilter(system, format, "application/octet-stream", PrintDocument, nullptr);

    // The state file: state-file when given, else where PAPPL keeps it.
    // Its queues need the driver to load, so the driver is set first.
    static pappl_pr_driver_t drivers[] = {{driverName, "Brindle Photo", deviceId, nullptr}};
    // Static so the array outlives this function.
    papplSystemSetPrinterDrivers(system, 1, drivers, nullptr, SetUpPrinter, FillDriver, nullptr);
    if (const char* stateFile = Option("state-file", optionCount, options)) {
        // The path is copied into keptStrings so it stays valid as the save callback's data for as
        // long as the system runs.
        const char* kept = Keep(stateFile);
        papplSystemSetSaveCallback(system, reinterpret_cast<pappl_save_cb_t>(papplSystemSaveState),
                                   const_cast<char*>(kept));
        papplSystemLoadState(system, kept);
    }
    return system;
}

bool FillDriver(pappl_system_t*, const char* driver, const char*, const char*, pappl_pr_driver_data_t* data,
                ipp_t** driverAttributes, void*) {
    // Only this program's one driver name is filled; any other gives no driver.
    if (!driver || std::strcmp(driver, driverName) != 0) return false;
    // The media, resolutions and orientations come from the printer's
    // capabilities through the ticket engine, as they do for `brindle
    // printers` and every job.
    const auto printers = Runtime::PrintTicket::ListPrinters();
    const Runtime::PrintTicket::PrinterSummary* printer = nullptr;
    // The last built-in printer without an error wins when there are several.
    for (const auto& candidate : printers)
        if (candidate.builtIn && candidate.error.empty()) printer = &candidate;
    // False here means PAPPL gets no driver data for the printer.
    if (!printer || printer->media.empty()) return false;

    data->format = "application/octet-stream";
    data->printfile_cb = RefuseUnknownDocument;
    data->rstartjob_cb = StartRasterJob;
    data->rstartpage_cb = StartRasterPage;
    data->rwriteline_cb = WriteRasterLine;
    data->rendpage_cb = EndRasterPage;
    data->rendjob_cb = EndRasterJob;
    std::snprintf(data->make_and_model, sizeof data->make_and_model, "%s",
                  Runtime::PrintTicket::builtInPrinterName);
    data->ppm = 1;
    data->ppm_color = 1;
    data->kind = static_cast<pappl_kind_t>(PAPPL_KIND_PHOTO | PAPPL_KIND_DOCUMENT);
    data->color_supported =
        static_cast<pappl_color_mode_t>(PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_COLOR | PAPPL_COLOR_MODE_MONOCHROME);
    data->color_default = PAPPL_COLOR_MODE_COLOR;
    data->content_default = PAPPL_CONTENT_PHOTO;
    data->quality_default = IPP_QUALITY_HIGH;
    data->scaling_default = PAPPL_SCALING_AUTO;
    data->orient_default = IPP_ORIENT_PORTRAIT;
    data->identify_cb = Identify;
    data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    data->has_supplies = true;
    // Only 8-bit sRGB and grey, matching the 8- and 24-bit pages StartRasterPage accepts.
    data->raster_types = static_cast<pappl_raster_type_t>(PAPPL_PWG_RASTER_TYPE_SRGB_8 | PAPPL_PWG_RASTER_TYPE_SGRAY_8);
    data->sides_supported = PAPPL_SIDES_ONE_SIDED;
    data->sides_default = PAPPL_SIDES_ONE_SIDED;
    data->borderless = true;

    data->num_resolution = 0;
    // Copies at most PAPPL_MAX_RESOLUTION pairs; extra ones are dropped.
    for (const auto& [x, y] : printer->resolutions) {
        if (data->num_resolution == PAPPL_MAX_RESOLUTION) break;
        data->x_resolution[data->num_resolution] = static_cast<int>(x);
        data->y_resolution[data->num_resolution] = static_cast<int>(y);
        ++data->num_resolution;
    }
    if (data->num_resolution == 0) {
        // With no resolution listed, 300×300 dpi is offered alone.
        data->x_resolution[0] = data->y_resolution[0] = 300;
        data->num_resolution = 1;
    }
    // The default is the last resolution copied.
    data->x_default = data->x_resolution[data->num_resolution - 1];
    data->y_default = data->y_resolution[data->num_resolution - 1];

    data->num_source = 1;
    data->source[0] = "main";
    data->num_type = 1;
    data->type[0] = "photographic";
    data->num_media = 0;
    for (const auto& medium : printer->media) {
        if (data->num_media == PAPPL_MAX_MEDIA) break;
        // Microns to hundredths of a millimetre, PWG's unit.
        const int width = static_cast<int>(medium.width / 10);
        const int length = static_cast<int>(medium.height / 10);
        pwg_media_t* pwg = pwgMediaForSize(width, length);
        // Sizes with no PWG name are skipped, so fewer media may be listed than the printer has.
        if (!pwg || !pwg->pwg) continue;
        // Copied into keptStrings because pwg->pwg is not owned here.
        data->media[data->num_media++] = Keep(pwg->pwg);
        // The first named medium becomes the default, and a later one flagged isDefault replaces
        // it.
        if (medium.isDefault || data->num_media == 1) {
            pappl_media_col_t& chosen = data->media_default;
            chosen = {};
            std::snprintf(chosen.size_name, sizeof chosen.size_name, "%s", pwg->pwg);
            chosen.size_width = width;
            chosen.size_length = length;
            std::snprintf(chosen.source, sizeof chosen.source, "%s", "main");
            std::snprintf(chosen.type, sizeof chosen.type, "%s", "photographic");
        }
    }
    // No usable medium means no driver.
    if (data->num_media == 0) return false;
    // Only the first ready slot is filled, with the default medium.
    data->media_ready[0] = data->media_default;

    // What IPP Everywhere asks of every printer beyond PAPPL's own
    // attributes: colour is managed one way (auto), and pages are printed
    // one-sided, so the back side's orientation is never used.
    ipp_t* attributes = ippNew();
    ippAddString(attributes, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "print-rendering-intent-default", nullptr,
                 "auto");
    ippAddString(attributes, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "print-rendering-intent-supported",
                 nullptr, "auto");
    ippAddString(attributes, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "pwg-raster-document-sheet-back",
                 nullptr, "normal");
    ippAddBoolean(attributes, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    // Static so the keyword pointers outlive this call.
    static const char* const overrides[] = {"document-number", "pages"};
    ippAddStrings(attributes, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "overrides-supported", 2, nullptr,
                  overrides);
    *driverAttributes = attributes;
    return true;
}

// Fails the job as a format error; returning false ends the document unprinted.
bool RefuseUnknownDocument(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
    FailDocument(job,
                 "the document is none of the formats the printer reads (XPS, JPEG, PNG, PWG raster, Apple raster)",
                 true);
    return false;
}

bool SendHeldStream(pappl_job_t* job, pappl_device_t* device, int held, FirstImageCapture* capture) {
    // The held stream was written to its end, so it is rewound before it is read.
    if (lseek(held, 0, SEEK_SET) != 0) {
        FailDocument(job, std::string("cannot read the held output: ") + std::strerror(errno), false);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(held, buffer, sizeof buffer);
        // A read cut short by a signal is retried; any other error fails the job.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            FailDocument(job, std::string("cannot read the held output: ") + std::strerror(errno), false);
            return false;
        }
        if (got == 0) break;
        // The capture sees each block before the device does, so its image is built from what is
        // sent.
        if (capture) capture->Take(buffer, static_cast<std::size_t>(got));
        // A short write counts as refusal; the rest of the block is not retried.
        if (papplDeviceWrite(device, buffer, static_cast<std::size_t>(got)) != got) {
            papplJobSetMessage(job, "the printer did not take the job's stream");
            return false;
        }
    }
    // Flushed only after the whole stream has been written.
    papplDeviceFlush(device);
    return true;
}

void FailDocument(pappl_job_t* job, const std::string& reason, bool formatError) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", reason.c_str());
    papplJobSetMessage(job, "%s", reason.c_str());
    // formatError picks which one reason is set; no other reason is added.
    papplJobSetReasons(job,
                       formatError ? PAPPL_JREASON_DOCUMENT_FORMAT_ERROR : PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
                       PAPPL_JREASON_NONE);
}

}  // namespace Brindle::PrinterApp
