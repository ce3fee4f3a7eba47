// brindle-printer-app: the standard printer-application command line
// (server, add, delete, submit, jobs, cancel, status, options, devices,
// drivers, shutdown) with the one driver, "Brindle Photo".

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PrinterApp.h"

namespace {

pappl_pr_driver_t drivers[] = {
    {Brindle::PrinterApp::driverName, "Brindle Photo", "MFG:Brindle;MDL:Photo;CMD:PWGRaster,URF,JPEG,PNG,XPS;",
     nullptr},
};

void Usage(void*) {
    std::printf(
        "Usage: brindle-printer-app SUB-COMMAND [OPTIONS] [FILES]\n"
        "The Brindle photo printer as an IPP Everywhere printer application.\n\n"
        "Sub-commands: add, cancel, default, delete, devices, drivers, jobs, modify, options,\n"
        "printers, server, shutdown, status, submit.\n\n"
        "Server settings (-o NAME=VALUE with `server`):\n"
        "  listen-hostname   where to listen: localhost (the default) or * for every\n"
        "                    network; past localhost, administration needs a login\n"
        "  auth-service      the PAM service of that login (login when listening on\n"
        "                    the network; none turns it off)\n"
        "  server-port       the TCP port (default: PAPPL's, 8000 + uid %% 1000)\n"
        "  spool-directory   where jobs are spooled\n"
        "  state-file        where queues and settings are kept\n"
        "  log-file, log-level (fatal, error, warn, info, debug)\n"
        "  admin-group, server-hostname\n\n"
        "Example: brindle-printer-app add -d photo -v file:///tmp/photo.out -m %s\n",
        Brindle::PrinterApp::driverName);
}

// The server's local socket, where PAPPL puts it for this user.
std::string ServerSocket(const std::string& baseName) {
    if (getuid() == 0) return "/run/" + baseName + ".sock";
    const char* temporary = std::getenv("TMPDIR");
    return std::string(temporary && *temporary ? temporary : "/tmp") + "/" + baseName + std::to_string(getuid()) +
           ".sock";
}

// `shutdown`: the Shutdown-All-Printers request PAPPL's own sub-command
// sends, over a connection closed as soon as it is answered. PAPPL's
// server frees its system without waiting for its connections, so a
// connection that ends after that (PAPPL's sub-command keeps its own open
// until the process exits) is served by freed memory. The server looks at
// the request only when its listeners next wake, which can take half a
// minute when idle, so once the server has been left time to close the
// connection, its own stop signal ends that wait.
int ShutdownServer(const std::string& baseName) {
    http_t* http = httpConnect2(ServerSocket(baseName).c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                                30000, nullptr);
    if (!http) {
        std::fprintf(stderr, "%s: Server is not running.\n", baseName.c_str());
        return 1;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(httpGetFd(http), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) peer.pid = 0;
    ipp_t* request = ippNewRequest(IPP_OP_SHUTDOWN_ALL_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr, "ipp://localhost/ipp/system");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippDelete(cupsDoRequest(http, request, "/ipp/system"));
    const bool accepted = cupsLastError() == IPP_STATUS_OK;
    const std::string refusal = cupsLastErrorString();
    httpClose(http);
    if (!accepted) {
        std::fprintf(stderr, "%s: Unable to shutdown server: %s\n", baseName.c_str(), refusal.c_str());
        return 1;
    }
    if (peer.pid > 0) {
        sleep(1);
        kill(peer.pid, SIGTERM);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("brindle-printer-app %s\n", BRINDLE_VERSION);
        return 0;
    }
    Brindle::PrinterApp::SetInvocation(argv[0]);
    if (argc == 2 && std::strcmp(argv[1], "shutdown") == 0)
        return ShutdownServer(Brindle::PrinterApp::CurrentInvocation().baseName);
    const int status = papplMainloop(argc, argv, BRINDLE_VERSION, nullptr, static_cast<int>(sizeof drivers / sizeof drivers[0]),
                         drivers, nullptr, Brindle::PrinterApp::FillDriver, nullptr, nullptr,
                         Brindle::PrinterApp::MakeSystem, Usage, nullptr);
    Brindle::PrinterApp::EndAllFilterWorkers();
    return status;
}
