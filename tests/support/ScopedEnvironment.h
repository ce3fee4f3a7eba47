#pragma once
// Environment variables set or unset for a scope: each has its former value
// back, or is unset again, when the scope ends.

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Brindle::Testing {

class ScopedEnvironment {
public:
    // A value of std::nullopt unsets the variable.
    using Setting = std::pair<std::string, std::optional<std::string>>;

    ScopedEnvironment() = default;
    ScopedEnvironment(std::initializer_list<Setting> settings);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    // Sets or unsets one more variable, until the end of the scope.
    void Set(const std::string& name, const std::optional<std::string>& value);

private:
    std::vector<Setting> former;  // in the order set; given back in reverse
};

}  // namespace Brindle::Testing
