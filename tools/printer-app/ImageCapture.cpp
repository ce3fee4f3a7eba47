// The first image of a job's stream, put aside for the job's thumbnail as
// the stream passes to the device. The image is a page's JPEG of a few
// megabytes: it goes straight to an unnamed file, so that the server neither
// holds it nor copies it through a growing buffer (which cost the server a
// fifth of its time on a photo job).

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "PrinterApp.h"

namespace Brindle::PrinterApp {
namespace {

constexpr std::string_view startOfImage("\xFF\xD8\xFF", 3);
constexpr std::string_view endOfImage("\xFF\xD9", 2);
constexpr std::size_t largestImage = std::size_t{64} << 20;

// Where `marker` ends in `bytes`, counting in `bytes`, when it may begin in
// `before` (the last bytes of the pieces before); npos when it is not there.
std::size_t EndOf(std::string_view marker, std::string_view before, std::string_view bytes) {
    const std::size_t reach = marker.size() - 1;
    if (!before.empty()) {
        const std::string_view earlier = before.substr(before.size() > reach ? before.size() - reach : 0);
        const std::string joined = std::string(earlier) + std::string(bytes.substr(0, reach));
        const std::size_t found = joined.find(marker);
        if (found != std::string::npos) return found + marker.size() - earlier.size();
    }
    const std::size_t found = bytes.find(marker);
    return found == std::string_view::npos ? found : found + marker.size();
}

bool WriteAll(int file, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = write(file, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

}  // namespace

FirstImageCapture::FirstImageCapture(std::string folder) : folder(std::move(folder)) {}

FirstImageCapture::~FirstImageCapture() {
    if (file >= 0) close(file);
}

void FirstImageCapture::Take(const char* bytes, std::size_t count) {
    if (state == State::Whole || state == State::Dropped || count == 0) return;
    std::string_view piece(bytes, count);
    if (state == State::Before) {
        const std::size_t after = EndOf(startOfImage, tail, piece);
        if (after == std::string_view::npos) {
            tail.append(piece.substr(piece.size() > 2 ? piece.size() - 2 : 0));
            if (tail.size() > 2) tail.erase(0, tail.size() - 2);
            return;
        }
        state = State::Inside;
        tail.clear();
        // A file without a name in the folder; where the folder cannot hold
        // one, the image is kept in memory.
        file = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        Keep(startOfImage);
        piece.remove_prefix(after);
    }
    const std::size_t end = EndOf(endOfImage, tail, piece);
    if (end != std::string_view::npos) {
        Keep(piece.substr(0, end));
        if (state == State::Inside) state = State::Whole;
        return;
    }
    Keep(piece);
    if (!piece.empty()) tail.assign(piece.substr(piece.size() - 1));
}

void FirstImageCapture::Keep(std::string_view bytes) {
    if (state == State::Dropped) return;
    kept += bytes.size();
    if (kept > largestImage || (file >= 0 && !WriteAll(file, bytes))) {
        Drop();
        return;
    }
    if (file < 0) memory.append(bytes);
}

void FirstImageCapture::Drop() {
    state = State::Dropped;
    if (file >= 0) close(file);
    file = -1;
    memory.clear();
}

int FirstImageCapture::TakeFile() {
    if (state != State::Whole) return -1;
    const int taken = file;
    file = -1;
    return taken;
}

std::string_view FirstImageCapture::Memory() const {
    return state == State::Whole ? std::string_view(memory) : std::string_view();
}

}  // namespace Brindle::PrinterApp
