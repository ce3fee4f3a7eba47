// The turns that jobs of one printer take at its device, which PAPPL 1.3.1
// may hand to two jobs at once: one job uses it at a time, and none returns
// (after which PAPPL closes the device) before the last of them is done.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PrinterApp.h"

namespace Brindle::Testing {
namespace {

using namespace std::chrono_literals;
using PrinterApp::PrinterTurn;

TEST(PrinterTurns, OneJobAtATimeAndNoneLeavesBeforeTheLast) {
    // PAPPL's printers are opaque: any distinct addresses do as keys.
    int printerBytes[2];
    auto* printer = reinterpret_cast<pappl_printer_t*>(&printerBytes[0]);
    auto* other = reinterpret_cast<pappl_printer_t*>(&printerBytes[1]);
    std::mutex lock;
    std::vector<std::string> events;
    const auto note = [&](const std::string& event) {
        std::lock_guard hold(lock);
        events.push_back(event);
    };
    std::thread first([&] {
        {
            const PrinterTurn turn(printer);
            note("first uses the device");
            std::this_thread::sleep_for(200ms);
            note("first is done with it");
        }
        note("first returns");
    });
    std::this_thread::sleep_for(50ms);
    std::thread second([&] {
        {
            const PrinterTurn turn(printer);
            note("second uses the device");
            std::this_thread::sleep_for(100ms);
            note("second is done with it");
        }
    });
    // Another printer's job does not wait for these.
    std::thread elsewhere([&] {
        const PrinterTurn turn(other);
        note("another printer's job");
    });
    first.join();
    second.join();
    elsewhere.join();
    // The other printer's job comes at once, whatever the first does.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_NE(std::find(events.begin(), events.begin() + 2, "another printer's job"), events.begin() + 2);
    std::erase(events, "another printer's job");
    const std::vector<std::string> expected = {"first uses the device", "first is done with it",
                                               "second uses the device", "second is done with it", "first returns"};
    EXPECT_EQ(events, expected);
}

}  // namespace
}  // namespace Brindle::Testing
