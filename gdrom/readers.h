#pragma once
// The image readers behind open_disc, one per sheet or container format.
#include <memory>
#include <string>

#include "gdrom/disc.h"

namespace vesta::gdrom {

std::unique_ptr<Disc> open_gdi(const std::string& path, std::string& error);
std::unique_ptr<Disc> open_cue(const std::string& path, std::string& error);
std::unique_ptr<Disc> open_chd(const std::string& path, std::string& error);

}  // namespace vesta::gdrom
