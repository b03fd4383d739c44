#pragma once

#include <filesystem>

namespace uvra::platform {

// The folder of the running host's executable, where shipped files such as
// the external program live; empty when it cannot be told.
std::filesystem::path executable_folder();

}  // namespace uvra::platform
