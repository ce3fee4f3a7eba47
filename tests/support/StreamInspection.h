#pragma once
// What `brindle inspect` finds in a printer stream: whether it is whole,
// its page and copy counts and each page's pixel size.

#include <string>
#include <utility>
#include <vector>

namespace Brindle::Testing {

struct Inspection {
    bool whole = false;
    int pages = -1;
    int copies = -1;
    int headerCopies = -1;
    std::vector<std::pair<int, int>> sizes;  // pixels, per page
    std::string text;
};

// Runs `brindle inspect` (the program at `brindle`) on the stream.
Inspection Inspect(const std::string& brindle, const std::string& output);

}  // namespace Brindle::Testing
