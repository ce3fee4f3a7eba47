#pragma once
// The usage rights of a font part, as the page's parts report them.

#include <memory>

#include "pipeline/Package.h"
#include "platform/Pipeline.h"

namespace Brindle::Runtime::Pipeline {

// The OS/2 fsType bits of a font part, read after undoing the package's
// obfuscation when `obfuscated`; 0 (installable) for a font without an OS/2
// table.
[[nodiscard]] HRESULT ReadFontRestriction(std::shared_ptr<Package> package, const PartEntry& part, bool obfuscated,
                                          EXpsFontRestriction* restriction);

}  // namespace Brindle::Runtime::Pipeline
