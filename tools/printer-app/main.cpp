// brindle-printer-app: the standard printer-application command line
// (server, add, delete, submit, jobs, cancel, status, options, devices,
// drivers, shutdown) with the one driver, "Brindle Photo".

#include <cstdio>
#include <cstring>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("brindle-printer-app %s\n", BRINDLE_VERSION);
        return 0;
    }
    Brindle::PrinterApp::SetInvocation(argv[0]);
    return papplMainloop(argc, argv, BRINDLE_VERSION, nullptr, static_cast<int>(sizeof drivers / sizeof drivers[0]),
                         drivers, nullptr, Brindle::PrinterApp::FillDriver, nullptr, nullptr,
                         Brindle::PrinterApp::MakeSystem, Usage, nullptr);
}
