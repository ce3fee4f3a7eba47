#include "support/ScopedEnvironment.h"

#include <cstdlib>

namespace Brindle::Testing {
namespace {

void Apply(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(std::initializer_list<Setting> settings) {
    for (const auto& [name, value] : settings) Set(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    // In reverse, so that a variable set twice ends with the value it had
    // before the first.
    for (auto it = former.rbegin(); it != former.rend(); ++it) Apply(it->first, it->second);
}

void ScopedEnvironment::Set(const std::string& name, const std::optional<std::string>& value) {
    const char* current = std::getenv(name.c_str());
    former.emplace_back(name, current ? std::optional<std::string>(current) : std::nullopt);
    Apply(name, value);
}

}  // namespace Brindle::Testing
