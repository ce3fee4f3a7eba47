// XPS documents and photos: printed by the filter program in a child
// process that takes job after job (FilterWorkers.cpp), the print run of
// `brindle print` and the CUPS queue, with the job's IPP options given as
// CUPS gives them (the filter makes them the job's ticket, merged over the
// printer's default ticket). The filter holds the stream until the job has
// printed whole and only then writes it, so a failed job sends nothing; a
// cancel stops the job through the filter's stop request (SIGTERM), and the
// process that took it is not used again.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FilterService.h"
#include "PrinterApp.h"

namespace Brindle::PrinterApp {
namespace {

std::string AttributeText(pappl_job_t* job, const char* name) {
    ipp_attribute_t* attribute = papplJobGetAttribute(job, name);
    if (!attribute) return {};
    switch (ippGetValueTag(attribute)) {
    case IPP_TAG_ENUM:
    case IPP_TAG_INTEGER:
        return std::to_string(ippGetInteger(attribute, 0));
    case IPP_TAG_KEYWORD:
    case IPP_TAG_NAME:
    case IPP_TAG_NAMELANG:
    case IPP_TAG_TEXT:
        if (const char* value = ippGetString(attribute, 0, nullptr)) return value;
        return {};
    default:
        return {};
    }
}

// The medium as the client asked for it, even one the printer lacks (the
// filter's ticket engine resolves it and says what it chose): "media", or
// media-col's size name or dimensions.
std::string AskedMedium(pappl_job_t* job) {
    if (std::string media = AttributeText(job, "media"); !media.empty()) return media;
    ipp_attribute_t* collection = papplJobGetAttribute(job, "media-col");
    if (!collection || ippGetValueTag(collection) != IPP_TAG_BEGIN_COLLECTION) return {};
    ipp_t* col = ippGetCollection(collection, 0);
    if (const char* name = ippGetString(ippFindAttribute(col, "media-size-name", IPP_TAG_ZERO), 0, nullptr))
        return name;
    ipp_t* size = ippGetCollection(ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION), 0);
    const int width = ippGetInteger(ippFindAttribute(size, "x-dimension", IPP_TAG_INTEGER), 0);
    const int length = ippGetInteger(ippFindAttribute(size, "y-dimension", IPP_TAG_INTEGER), 0);
    if (width <= 0 || length <= 0) return {};
    pwg_media_t* pwg = pwgMediaForSize(width, length);
    return pwg && pwg->pwg ? pwg->pwg : std::string();
}

// A value as CUPS quotes it in the options argument.
std::string Quoted(const std::string& value) {
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

std::string OptionsText(pappl_job_t* job) {
    std::string text;
    const auto add = [&text](const char* name, const std::string& value) {
        if (value.empty()) return;
        if (!text.empty()) text += ' ';
        text += std::string(name) + "=" + Quoted(value);
    };
    add("media", AskedMedium(job));
    add("print-scaling", AttributeText(job, "print-scaling"));
    add("orientation-requested", AttributeText(job, "orientation-requested"));
    add("print-quality", AttributeText(job, "print-quality"));
    return text;
}

// A status from the filter's "the job failed: 0x..." line: one whose
// document could not be read (the package, the markup, an image) is a
// format error; anything else (memory, time, output limits) leaves the
// document unprintable.
bool IsFormatError(unsigned long code) {
    const unsigned long facility = code >> 16;
    return facility == 0x8051 || facility == 0x8052 || facility == 0x8898;
}

struct ChildReport {
    std::string reason;         // the first ERROR: line
    unsigned long code = 0;     // from "the job failed: 0x..."
    std::string pending;        // a line not yet ended
};

// PAPPL's log formats with a printf of its own that takes no precision from
// the arguments: each line goes to it as a string of its own.
void Log(pappl_job_t* job, pappl_loglevel_t level, std::string_view line) {
    papplLogJob(job, level, "%s", std::string(line).c_str());
}

void TakeLine(pappl_job_t* job, ChildReport& report, std::string_view line) {
    if (line.starts_with("ERROR: ")) {
        line.remove_prefix(7);
        if (line.starts_with("the job failed: 0x")) report.code = std::strtoul(std::string(line.substr(16)).c_str(), nullptr, 16);
        else if (report.reason.empty()) report.reason = line;
        Log(job, PAPPL_LOGLEVEL_ERROR, line);
    } else if (line.starts_with("PAGE: ")) {
        papplJobSetImpressionsCompleted(job, 1);
    } else if (line.starts_with("INFO: ")) {
        line.remove_prefix(6);
        Log(job, PAPPL_LOGLEVEL_INFO, line);
        // What the ticket engine chose for a medium the printer lacks, or
        // an option it could not use, is the job's to show.
        if (line.find("does not offer") != std::string_view::npos || line.find("is not known") != std::string_view::npos)
            papplJobSetMessage(job, "%s", std::string(line).c_str());
    } else if (line.starts_with("WARNING: ")) {
        line.remove_prefix(9);
        Log(job, PAPPL_LOGLEVEL_WARN, line);
    } else if (line.starts_with("DEBUG: ")) {
        line.remove_prefix(7);
        Log(job, PAPPL_LOGLEVEL_DEBUG, line);
    } else if (!line.empty()) {
        Log(job, PAPPL_LOGLEVEL_INFO, line);
    }
}

void TakeMessages(pappl_job_t* job, ChildReport& report, const char* bytes, std::size_t count) {
    report.pending.append(bytes, count);
    for (std::size_t end; (end = report.pending.find('\n')) != std::string::npos;) {
        TakeLine(job, report, std::string_view(report.pending).substr(0, end));
        report.pending.erase(0, end + 1);
    }
}

void CloseBoth(int pipe[2]) {
    if (pipe[0] >= 0) close(pipe[0]);
    if (pipe[1] >= 0) close(pipe[1]);
}

}  // namespace

bool PrintDocument(pappl_job_t* job, pappl_device_t* device, void*) {
    const PrinterTurn turn(papplJobGetPrinter(job));
    const char* format = papplJobGetFormat(job);
    const char* spooled = papplJobGetFilename(job);
    if (!spooled) {
        FailDocument(job, "the job has no document to print", false);
        return false;
    }
    const int document = open(spooled, O_RDONLY | O_CLOEXEC);
    if (document < 0) {
        FailDocument(job, std::string("cannot open the spooled document: ") + std::strerror(errno), false);
        return false;
    }
    int stream[2] = {-1, -1};
    int messages[2] = {-1, -1};
    if (pipe2(stream, O_CLOEXEC) != 0 || pipe2(messages, O_CLOEXEC) != 0) {
        close(document);
        CloseBoth(stream);
        CloseBoth(messages);
        FailDocument(job, std::string("cannot start the filter: ") + std::strerror(errno), false);
        return false;
    }

    const std::string id = std::to_string(papplJobGetID(job));
    const char* user = papplJobGetUsername(job);
    const char* title = papplJobGetName(job);
    const std::string copies = [job] {
        const std::string asked = AttributeText(job, "copies");
        return asked.empty() ? std::string("1") : asked;
    }();
    const Cli::Cups::ServiceJob request{{id, user ? user : "anonymous", title ? title : "", copies, OptionsText(job)},
                                        format ? format : "application/vnd.ms-xpsdocument",
                                        papplPrinterGetName(papplJobGetPrinter(job))};
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "printing with options: %s", request.arguments[4].c_str());

    // An idle worker may have ended since its last job (its send fails):
    // then a new one takes the job.
    FilterWorker worker;
    std::string error;
    bool sent = false;
    for (int tries = 0; tries < 2 && !sent; ++tries) {
        if (!TakeFilterWorker(&worker, &error)) break;
        sent = Cli::Cups::SendServiceJob(worker.socket, request, document, stream[1], messages[1]);
        if (!sent) {
            error = std::string("cannot start the filter: ") + std::strerror(errno);
            EndFilterWorker(worker);
        }
    }
    close(document);
    close(stream[1]);
    close(messages[1]);
    if (!sent) {
        close(stream[0]);
        close(messages[0]);
        FailDocument(job, error, false);
        return false;
    }

    ChildReport report;
    FirstImageCapture capture(ThumbnailFolder());
    bool deviceFailed = false;
    bool stopSent = false;
    auto stopSentAt = std::chrono::steady_clock::now();
    pollfd watched[2] = {{stream[0], POLLIN, 0}, {messages[0], POLLIN, 0}};
    char buffer[65536];
    while (watched[0].fd >= 0 || watched[1].fd >= 0) {
        if (papplJobIsCanceled(job) || deviceFailed) {
            const auto now = std::chrono::steady_clock::now();
            if (!stopSent) {
                kill(worker.pid, SIGTERM);
                stopSent = true;
                stopSentAt = now;
            } else if (now - stopSentAt > std::chrono::seconds(10)) {
                kill(worker.pid, SIGKILL);
            }
        }
        const int ready = poll(watched, 2, 250);
        if (ready < 0 && errno != EINTR) break;
        for (pollfd& entry : watched) {
            if (entry.fd < 0 || !(entry.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = read(entry.fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                close(entry.fd);
                entry.fd = -1;
                continue;
            }
            if (&entry == &watched[1]) {
                TakeMessages(job, report, buffer, static_cast<std::size_t>(got));
            } else if (!deviceFailed) {
                capture.Take(buffer, static_cast<std::size_t>(got));
                if (papplDeviceWrite(device, buffer, static_cast<std::size_t>(got)) != got) deviceFailed = true;
            }
        }
    }
    if (!report.pending.empty()) TakeLine(job, report, report.pending);
    // The worker answers once it has let go of the job's outputs; one that
    // was stopped, or ended without an answer, is not used again.
    int status = 0;
    const std::optional<int> answer = stopSent ? std::nullopt : Cli::Cups::ReceiveServiceStatus(worker.socket);
    if (answer) {
        status = W_EXITCODE(*answer & 0xFF, 0);
        GiveBackFilterWorker(worker);
    } else {
        status = EndFilterWorker(worker);
    }
    papplDeviceFlush(device);

    if (papplJobIsCanceled(job)) return false;
    if (deviceFailed) {
        papplJobSetMessage(job, "the printer did not take the job's stream");
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        KeepThumbnail(job, capture);
        return true;
    }
    std::string reason = report.reason;
    if (reason.empty()) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
            reason = "the filter program " + FilterProgram() + " cannot run";
        else if (WIFSIGNALED(status)) reason = "the filter ended on signal " + std::to_string(WTERMSIG(status));
        else reason = "the filter failed with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    FailDocument(job, reason, IsFormatError(report.code));
    return false;
}

}  // namespace Brindle::PrinterApp
