#pragma once
// Photos printed as they are sent: a JPEG or PNG file becomes an XPS job of
// one page the size of the medium, a path over the whole page painted with
// the photo as an image brush, placed as the job's print-scaling asks. The
// job then takes the print run of any XPS job: the reduced JPEG decode,
// colour management and the decoded-image cache.

#include <optional>
#include <string>
#include <string_view>

#include "runtime/com/Status.h"

namespace Brindle::Cli {

enum class PhotoFormat { Jpeg, Png };

// By the file's signature; nothing for anything else.
std::optional<PhotoFormat> PhotoFormatOf(std::string_view head);

// IPP's print-scaling.
enum class Scaling { Auto, AutoFit, Fit, Fill, None };
std::optional<Scaling> ParseScaling(std::string_view keyword);

// Where the photo lies on the page, in page units (1/96 inch): the box of
// its drawn image before any turn, and whether it is turned a quarter
// clockwise to match the page's orientation. A photo that goes past the
// page is cut by the page's edges.
struct PhotoPlacement {
    double x = 0;
    double y = 0;
    double width = 0;   // of the image as drawn, along its own width
    double height = 0;
    bool turned = false;
};

// Places a photo of the given size (page units at its own resolution) on a
// page of the given size. Fit shows the whole photo, as large as fits;
// fill covers the page, cropping what passes it; none keeps the photo's
// own size; auto-fit fits a photo larger than the page and keeps a smaller
// one's size; auto fills when the photo's shape is within a tenth of the
// page's (the printer prints without borders) and does as auto-fit
// otherwise. A photo whose orientation differs from the page's is turned.
PhotoPlacement PlacePhoto(double photoWidth, double photoHeight, double pageWidth, double pageHeight,
                          Scaling scaling);

// A photo's package in pieces, so that the photo (megabytes) is not copied
// into it: the package is `head`, then the photo's own bytes, then `tail`.
struct PhotoPackage {
    std::string head;
    std::string tail;
};

// The XPS package of the photo printed on a page of widthMicrons x
// heightMicrons. Fails with WINCODEC_ERR_BADHEADER when the photo's header
// cannot be read.
Runtime::Status MakePhotoJob(std::string_view photo, PhotoFormat format, long long widthMicrons,
                             long long heightMicrons, Scaling scaling, PhotoPackage* package);

}  // namespace Brindle::Cli
