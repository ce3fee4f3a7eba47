#pragma once
// The built-in printer's documents, compiled in from data/ at build time.

#include <cstddef>

namespace Brindle::Runtime::PrintTicket::BuiltIn {

extern const char* const capabilities;
extern const std::size_t capabilitiesSize;
extern const char* const defaultTicket;
extern const std::size_t defaultTicketSize;

}  // namespace Brindle::Runtime::PrintTicket::BuiltIn
