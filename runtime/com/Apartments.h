#pragma once
// What the runtime knows of the calling thread's apartment.

namespace Brindle::Runtime {

bool ThreadInApartment();

}  // namespace Brindle::Runtime
