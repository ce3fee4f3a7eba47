// Jobs of one printer that PAPPL runs at the same time take turns at its
// device.
//
// PAPPL 1.3.1 looks for a job in progress before it takes the printer's
// lock, so two jobs that become pending together (two clients at once, a
// job released while another is queued) may both be started. They share the
// printer's open device, and the first to end closes it: the other then
// writes to a device that is gone, and the server crashes. Here a job waits
// for the device while another job of its printer uses it, and its filter
// returns only once every job that started beside it is done, so that
// PAPPL closes the device after the last of them.

#include <condition_variable>
#include <map>
#include <mutex>

#include "PrinterApp.h"

namespace Brindle::PrinterApp {
namespace {

struct Turns {
    unsigned inside = 0;  // jobs between their turn's start and end
    bool busy = false;    // one of them is using the device
};

std::mutex lock;
std::condition_variable changed;
// An entry for each printer that has printed (a few bytes each; a waiter
// may still look at its entry, so none is ever removed).
std::map<pappl_printer_t*, Turns> printers;

}  // namespace

void StartPrinterTurn(pappl_printer_t* printer) {
    std::unique_lock hold(lock);
    Turns& turns = printers[printer];
    ++turns.inside;
    changed.wait(hold, [&turns] { return !turns.busy; });
    turns.busy = true;
}

void EndPrinterTurn(pappl_printer_t* printer) {
    std::unique_lock hold(lock);
    Turns& turns = printers[printer];
    turns.busy = false;
    --turns.inside;
    changed.notify_all();
    changed.wait(hold, [&turns] { return turns.inside == 0; });
}

}  // namespace Brindle::PrinterApp
