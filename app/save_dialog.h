#pragma once

#include <optional>
#include <string>

namespace vkf {

// The file-save dialog of the save button: titled "Save file as", one filter "Text" for *.txt,
// no default extension and no question before replacing a file. From the second use on it opens
// in the folder of the last file saved, with that file's name filled in.
class SaveDialog {
  public:
    // Shows the dialog modally; the chosen file's absolute path, or nothing when the user cancels,
    // presses Escape or closes it. A chosen file is remembered for the next use, also when writing it
    // then fails, so a retry starts from the same name.
    std::optional<std::string> execute();

  private:
    std::optional<std::string> last_file_;
};

}  // namespace vkf
