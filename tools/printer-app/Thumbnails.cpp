// The web interface's "Recent prints": a thumbnail of each finished job's
// first page, made from the first image of the stream the job sent,
// decoded at an eighth of its size and encoded again small; newest first.
// Decoding a page's image costs about a tenth of what printing it did, so a
// finished job only puts its first image aside, in an unnamed file of the
// spool folder, and the thumbnail is made when the page is first shown.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "PrinterApp.h"

// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>

namespace Brindle::PrinterApp {
namespace {

struct Thumbnail {
    std::string printer;
    int job = 0;
    std::string name;
    std::string jpeg;  // the thumbnail, once made
    int image = -1;    // until then, the unnamed file holding the page's image
};

// The newest thumbnails of every queue; a few kilobytes each, or a page's
// image on disk until shown.
constexpr std::size_t keptThumbnails = 24;
std::mutex thumbnailsLock;
std::deque<Thumbnail> thumbnails;
std::string imageFolder = "/tmp";

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void Fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }
void Quiet(j_common_ptr, int) {}

// The image at an eighth of its size, as a small JPEG; empty on any fault.
std::string Shrink(std::string_view image) {
    JpegErrors errors{};
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    unsigned char* encoded = nullptr;
    unsigned long encodedSize = 0;
    std::vector<unsigned char> pixels;
    in.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = Fail;
    errors.manager.emit_message = Quiet;
    out.err = in.err;
    bool inCreated = false, outCreated = false;
    if (setjmp(errors.jump)) {
        if (inCreated) jpeg_destroy_decompress(&in);
        if (outCreated) jpeg_destroy_compress(&out);
        std::free(encoded);
        return {};
    }
    jpeg_create_decompress(&in);
    inCreated = true;
    jpeg_mem_src(&in, reinterpret_cast<const unsigned char*>(image.data()), image.size());
    jpeg_read_header(&in, TRUE);
    in.scale_num = 1;
    in.scale_denom = 8;
    in.out_color_space = in.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&in);
    const std::size_t stride = std::size_t{in.output_width} * in.output_components;
    pixels.resize(stride * in.output_height);
    while (in.output_scanline < in.output_height) {
        JSAMPROW row = &pixels[stride * in.output_scanline];
        jpeg_read_scanlines(&in, &row, 1);
    }
    jpeg_finish_decompress(&in);

    jpeg_create_compress(&out);
    outCreated = true;
    jpeg_mem_dest(&out, &encoded, &encodedSize);
    out.image_width = in.output_width;
    out.image_height = in.output_height;
    out.input_components = in.output_components;
    out.in_color_space = in.out_color_space;
    jpeg_set_defaults(&out);
    jpeg_set_quality(&out, 80, TRUE);
    jpeg_start_compress(&out, TRUE);
    while (out.next_scanline < out.image_height) {
        JSAMPROW row = &pixels[stride * out.next_scanline];
        jpeg_write_scanlines(&out, &row, 1);
    }
    jpeg_finish_compress(&out);
    std::string small(reinterpret_cast<const char*>(encoded), encodedSize);
    std::free(encoded);
    jpeg_destroy_compress(&out);
    jpeg_destroy_decompress(&in);
    return small;
}

std::string Base64(std::string_view bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned a = static_cast<unsigned char>(bytes[i]);
        const unsigned b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const unsigned c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        text += digits[a >> 2];
        text += digits[((a & 3) << 4) | (b >> 4)];
        text += i + 1 < bytes.size() ? digits[((b & 15) << 2) | (c >> 6)] : '=';
        text += i + 2 < bytes.size() ? digits[c & 63] : '=';
    }
    return text;
}

// The image put aside for a thumbnail, read back; empty on any fault.
std::string ReadImage(int file) {
    std::string bytes;
    const off_t size = lseek(file, 0, SEEK_END);
    if (size <= 0 || size > (off_t{64} << 20)) return bytes;
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = pread(file, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return {};
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

// Makes the thumbnails of the images put aside; with thumbnailsLock held.
void MakePendingThumbnails() {
    for (Thumbnail& thumbnail : thumbnails) {
        if (thumbnail.image < 0) continue;
        thumbnail.jpeg = Shrink(ReadImage(thumbnail.image));
        close(thumbnail.image);
        thumbnail.image = -1;
    }
}

bool RecentPrintsPage(pappl_client_t* client, void*) {
    if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0)) return false;
    papplClientHTMLHeader(client, "Recent prints", 30);
    papplClientHTMLPuts(client, "<div class=\"content\"><div class=\"row\"><div class=\"col-12\">\n"
                                "<h1 class=\"title\">Recent prints</h1>\n");
    std::lock_guard<std::mutex> guard(thumbnailsLock);
    MakePendingThumbnails();
    if (thumbnails.empty()) papplClientHTMLPuts(client, "<p>No job has printed yet.</p>\n");
    for (const Thumbnail& thumbnail : thumbnails) {
        if (thumbnail.jpeg.empty()) continue;
        papplClientHTMLPrintf(client, "<figure style=\"display:inline-block;margin:8px\"><img alt=\"first page\" "
                                      "src=\"data:image/jpeg;base64,%s\"><figcaption>",
                              Base64(thumbnail.jpeg).c_str());
        papplClientHTMLEscape(client, thumbnail.printer.c_str(), 0);
        papplClientHTMLPrintf(client, " &middot; job %d &middot; ", thumbnail.job);
        papplClientHTMLEscape(client, thumbnail.name.c_str(), 0);
        papplClientHTMLPuts(client, "</figcaption></figure>\n");
    }
    papplClientHTMLPuts(client, "</div></div></div>\n");
    papplClientHTMLFooter(client);
    return true;
}

}  // namespace

std::string ThumbnailFolder() {
    std::lock_guard<std::mutex> guard(thumbnailsLock);
    return imageFolder;
}

void KeepThumbnail(pappl_job_t* job, FirstImageCapture& capture) {
    const char* name = papplJobGetName(job);
    Thumbnail thumbnail{papplPrinterGetName(papplJobGetPrinter(job)), papplJobGetID(job), name ? name : "", {}, -1};
    // The image waits in its file, which has no name, so that nothing is
    // left behind; an image the folder could not hold is made small now.
    thumbnail.image = capture.TakeFile();
    if (thumbnail.image < 0 && !capture.Memory().empty()) thumbnail.jpeg = Shrink(capture.Memory());
    if (thumbnail.image < 0 && thumbnail.jpeg.empty()) return;
    std::lock_guard<std::mutex> guard(thumbnailsLock);
    thumbnails.push_front(std::move(thumbnail));
    if (thumbnails.size() > keptThumbnails) {
        if (thumbnails.back().image >= 0) close(thumbnails.back().image);
        thumbnails.pop_back();
    }
}

void AddRecentPrintsPage(pappl_system_t* system, const std::string& spoolFolder) {
    {
        std::lock_guard<std::mutex> guard(thumbnailsLock);
        imageFolder = spoolFolder;
    }
    papplSystemAddResourceCallback(system, "/recent", "text/html", RecentPrintsPage, nullptr);
    papplSystemAddLink(system, "Recent prints", "/recent",
                       static_cast<pappl_loptions_t>(PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_STATUS));
}

}  // namespace Brindle::PrinterApp
