#pragma once

#include <map>
#include <string>

#include "e2e/boot_support.h"

namespace zeld::e2e {

// The keys and values of a desktop entry's lines (the last of a repeated key).
inline std::map<std::string, std::string> entry_keys(const fs::path& entry) {
    std::map<std::string, std::string> keys;
    for (const std::string& line : lines(read_file(entry))) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

}  // namespace zeld::e2e
