// brindle-cups: the CUPS filter program.

#include "CupsFilter.h"

int main(int argc, char** argv) { return Brindle::Cli::Cups::RunFilter(argc, argv); }
