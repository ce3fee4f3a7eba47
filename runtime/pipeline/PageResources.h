#pragma once
// The parts a fixed page relates to: first its required-resource
// relationships, then the parts its markup names that those left out (many
// producers write no relationships for them), then those named by the
// remote resource dictionaries it uses. Each part comes once; names of
// parts the package lacks are passed over, as the page's rendering will
// tell of them.

#include <string>
#include <vector>

#include "pipeline/Package.h"
#include "pipeline/Parts.h"

namespace Brindle::Runtime::Pipeline {

bool IsRelationshipType(const std::string& type, const char* name);

[[nodiscard]] HRESULT FindRelatedParts(Package& package, const PartEntry& page,
                                       const std::vector<Relationship>& relationships,
                                       std::vector<RelatedPart>* related);

}  // namespace Brindle::Runtime::Pipeline
