#include "FilterService.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CupsFilter.h"

namespace Brindle::Cli::Cups {
namespace {

// A job's strings: CONTENT_TYPE, PRINTER, then the five filter arguments,
// each ended by a NUL. Far more than options and a title ever need.
constexpr std::size_t largestJob = 64 * 1024;
constexpr std::size_t jobArguments = 5;
constexpr int jobDescriptors = 3;

// A job as the service takes it; its descriptors are closed with it.
struct ReceivedJob {
    ServiceJob job;
    int descriptors[jobDescriptors] = {-1, -1, -1};
    ~ReceivedJob() {
        for (const int descriptor : descriptors)
            if (descriptor >= 0) close(descriptor);
    }
};

enum class Received { Job, End, Malformed };

Received ReceiveJob(int socket, ReceivedJob* received) {
    std::vector<char> bytes(largestJob);
    iovec part{bytes.data(), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * jobDescriptors)];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return Received::End;

    int count = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t carried = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < carried; ++i) {
            int descriptor;
            std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof descriptor);
            if (count < jobDescriptors)
                received->descriptors[count++] = descriptor;
            else
                close(descriptor);
        }
    }
    if (count != jobDescriptors || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) return Received::Malformed;

    std::vector<std::string> strings;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        const void* end = std::memchr(bytes.data() + at, '\0', static_cast<std::size_t>(got) - at);
        if (!end) return Received::Malformed;
        const std::size_t length = static_cast<const char*>(end) - (bytes.data() + at);
        strings.emplace_back(bytes.data() + at, length);
        at += length + 1;
    }
    if (strings.size() != 2 + jobArguments) return Received::Malformed;
    received->job.contentType = strings[0];
    received->job.printer = strings[1];
    received->job.arguments.assign(strings.begin() + 2, strings.end());
    return Received::Job;
}

bool SendStatus(int socket, int status) {
    const std::int32_t value = status;
    ssize_t sent;
    do {
        sent = send(socket, &value, sizeof value, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == sizeof value;
}

// Between jobs the process holds none of a job's descriptors: standard
// input, output and error are /dev/null, so that the printer application
// sees the job's outputs end.
void LetGoOfTheJob() {
    std::fflush(stdout);
    std::fflush(stderr);
    const int none = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int descriptor = 0; descriptor <= 2; ++descriptor) dup2(none, descriptor);
    if (none > 2) close(none);
}

// A job leaves the stop signals as it found them: taken by their default
// action, unblocked. One still pending from a cancel ends the process
// here, before the next job could take it for its own.
void SettleStopSignals() {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

}  // namespace

bool SendServiceJob(int socket, const ServiceJob& job, int document, int stream, int messages) {
    if (job.arguments.size() != jobArguments) {
        errno = EINVAL;
        return false;
    }
    std::string bytes;
    for (const std::string* text : {&job.contentType, &job.printer}) bytes.append(*text).push_back('\0');
    for (const std::string& argument : job.arguments) bytes.append(argument).push_back('\0');
    if (bytes.size() > largestJob) {
        errno = E2BIG;
        return false;
    }
    iovec part{bytes.data(), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * jobDescriptors)] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * jobDescriptors);
    const int descriptors[jobDescriptors] = {document, stream, messages};
    std::memcpy(CMSG_DATA(header), descriptors, sizeof descriptors);
    ssize_t sent;
    do {
        sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(bytes.size());
}

std::optional<int> ReceiveServiceStatus(int socket) {
    std::int32_t value = 0;
    ssize_t got;
    do {
        got = recv(socket, &value, sizeof value, 0);
    } while (got < 0 && errno == EINTR);
    if (got != sizeof value) return std::nullopt;
    return value;
}

int ServeFilterJobs(int socket) {
    // Each job runs on threads of its own, and glibc would give later jobs'
    // threads arenas of their own, each keeping what it freed: the process
    // would grow past a process that prints one job. One arena is reused
    // from job to job, and keeps the peak where one job's is.
    mallopt(M_ARENA_MAX, 1);
    LetGoOfTheJob();
    for (;;) {
        int status;
        {
            ReceivedJob received;
            const Received taken = ReceiveJob(socket, &received);
            if (taken == Received::End) return 0;
            if (taken == Received::Malformed) {
                std::fprintf(stderr, "ERROR: the printer application sent a job this filter cannot read\n");
                return 1;
            }
            for (int descriptor = 0; descriptor < jobDescriptors; ++descriptor) {
                dup2(received.descriptors[descriptor], descriptor);
            }
            setenv("CONTENT_TYPE", received.job.contentType.c_str(), 1);
            setenv("PRINTER", received.job.printer.c_str(), 1);
            std::vector<std::string> texts = {"brindle-cups"};
            texts.insert(texts.end(), received.job.arguments.begin(), received.job.arguments.end());
            std::vector<char*> arguments;
            for (std::string& text : texts) arguments.push_back(text.data());
            arguments.push_back(nullptr);
            status = RunFilter(static_cast<int>(texts.size()), arguments.data());
        }
        LetGoOfTheJob();
        SettleStopSignals();
        if (!SendStatus(socket, status)) return 0;
    }
}

}  // namespace Brindle::Cli::Cups
