// brindle-cups: the CUPS filter program. With --serve FD it prints job
// after job for the printer application, taken from the socket FD.

#include <cstdlib>
#include <cstring>

#include "CupsFilter.h"
#include "FilterService.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) {
        char* end = nullptr;
        const long socket = std::strtol(argv[2], &end, 10);
        if (*argv[2] != '\0' && *end == '\0' && socket > 2 && socket < 1 << 20)
            return Brindle::Cli::Cups::ServeFilterJobs(static_cast<int>(socket));
    }
    return Brindle::Cli::Cups::RunFilter(argc, argv);
}
