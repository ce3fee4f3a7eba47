#pragma once
// The parts of a job as the document provider hands them out: COM objects
// over a package's parts that read nothing until their data is asked for.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ComPtr.h"
#include "platform/Pipeline.h"
#include "pipeline/Package.h"

namespace Brindle::Runtime::Pipeline {

enum class PartKind { Font, Image, ColorProfile, ResourceDictionary, Other };

// The kind of a page's related part, by its content type.
PartKind KindOfContentType(std::string_view contentType);

struct RelatedPart {
    const PartEntry* part;
    PartKind kind;
};

[[nodiscard]] HRESULT CreatePartStream(std::shared_ptr<Package> package, const PartEntry& part,
                                       IPrintReadStream** stream, PartUse use = PartUse::Shared);

// `ticket` is the part's own print ticket, or null when it has none.
ComPtr<IUnknown> MakeSequencePart(std::shared_ptr<Package> package, const PartEntry& part, const PartEntry* ticket);
ComPtr<IUnknown> MakeDocumentPart(std::shared_ptr<Package> package, const PartEntry& part, const PartEntry* ticket);
ComPtr<IUnknown> MakePagePart(std::shared_ptr<Package> package, const PartEntry& part, const PartEntry* ticket,
                              std::vector<RelatedPart> related);
// A font, image, colour profile or resource dictionary.
ComPtr<IUnknown> MakeResourcePart(std::shared_ptr<Package> package, const RelatedPart& related);

}  // namespace Brindle::Runtime::Pipeline
