#pragma once
// Copies of pipeline streams into memory streams that the object model and
// the ticket code can seek in and keep.

#include "platform/ComPtr.h"
#include "platform/Pipeline.h"

namespace Brindle {

// The whole of the source, read into one block of exactly its length, as a
// memory stream at position 0 that owns the block. The caller keeps its own
// reference on the source. Throws the failing status.
ComPtr<IStream> CopyToMemoryStream(IPrintReadStream* source);

// The same for a part's own stream.
ComPtr<IStream> CopyPartToMemoryStream(IPartBase* part);

}  // namespace Brindle
