#pragma once
// Rows of one table that must wait for an earlier member's list, set aside on disk once too many
// wait in memory: a temporary file, unlinked as it is made, so that nothing of it outlives the run.
#include "base/file_descriptor.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace vkf {

class SpilledRows {
  public:
    // Where one member's rows lie in the file.
    struct Piece {
        std::uint64_t offset = 0;
        std::size_t size = 0;
    };

    // The file is made in `folder` ($TMPDIR, else /tmp, when empty) on the first keep.
    explicit SpilledRows(std::string folder) : folder_(std::move(folder)) {}

    // Writes `rows` at the file's end. Throws the user's sentence when they cannot be set aside.
    Piece keep(std::string_view rows);

    // Hands a piece's rows to `write` in parts of a bounded size, in order; the piece is gone
    // then, and the file empties once no piece is left. Throws the user's sentence when they
    // cannot be read back, and what `write` throws.
    void give_back(Piece piece, const std::function<void(std::string_view)>& write);

  private:
    void open();

    std::string folder_;
    FileDescriptor file_{-1};
    std::uint64_t end_ = 0;
    std::size_t pieces_ = 0;  // kept and not given back yet
};

}  // namespace vkf
