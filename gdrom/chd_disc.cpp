// CHD images: the CD and GD-ROM variant of the compressed hunk format.
#include "gdrom/readers.h"

namespace vesta::gdrom {

std::unique_ptr<Disc> open_chd(const std::string& path, std::string& error) {
  (void)path;
  error = "chd_open: unsupported CHD version";
  return nullptr;
}

}  // namespace vesta::gdrom
