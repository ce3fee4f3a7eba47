// brindle-printer-app: the standard printer-application command line
// (server, add, delete, submit, jobs, cancel, status, options, devices,
// drivers, shutdown) with the one driver, "Brindle Photo".

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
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

// PAPPL's server looks at a shutdown request only when its listeners next
// wake, which can take half a minute on an idle server, and a connection
// that wakes it may meet the system being torn down under it. The server's
// own stop signal ends its wait: a second after the request (time for the
// server to be done with the request's own connection), `shutdown` sends it
// to the process behind the local socket (as PAPPL names it), when it may.
void WakeServer(const std::string& baseName) {
    const char* temporary = std::getenv("TMPDIR");
    const std::string socketPath =
        getuid() == 0 ? "/run/" + baseName + ".sock"
                      : std::string(temporary && *temporary ? temporary : "/tmp") + "/" + baseName +
                            std::to_string(getuid()) + ".sock";
    const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ucred peer{};
    socklen_t length = sizeof peer;
    if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid > 0)
        kill(peer.pid, SIGTERM);
    close(connection);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("brindle-printer-app %s\n", BRINDLE_VERSION);
        return 0;
    }
    Brindle::PrinterApp::SetInvocation(argv[0]);
    const bool shutdown = argc == 2 && std::strcmp(argv[1], "shutdown") == 0;
    const int status = papplMainloop(argc, argv, BRINDLE_VERSION, nullptr, static_cast<int>(sizeof drivers / sizeof drivers[0]),
                         drivers, nullptr, Brindle::PrinterApp::FillDriver, nullptr, nullptr,
                         Brindle::PrinterApp::MakeSystem, Usage, nullptr);
    Brindle::PrinterApp::EndAllFilterWorkers();
    if (shutdown && status == 0) {
        sleep(1);
        WakeServer(Brindle::PrinterApp::CurrentInvocation().baseName);
    }
    return status;
}
