// Fixed texts of the main window and its dialogs. Its look (size, fonts,
// colours, spacing) is in shell/look.h.
#pragma once

#include <string>
#include <vector>

#include "report/failure.h"
#include "shell/view.h"

namespace quorvel::shell {

inline const std::string kWindowTitle = "Quorvel Professional - File & Folder Lock Manager";

inline const std::string kTitleText = "Quorvel Professional";
inline const std::string kSubtitleText = "Advanced File & Folder Lock Manager";
inline const std::string kSelectionTitle = "Target Selection";
inline const std::string kPathLabelText = "File or Folder Path:";
inline const std::string kResultsTitle = "Lock Analysis Results";

inline const std::string kBrowseFileText = "📁 Browse File";
inline const std::string kBrowseFolderText = "📂 Browse Folder";
inline const std::string kCheckText = "🔍 Analyze Lock Status";
inline const std::string kReleaseText = "⚠️ Force Release Lock";
inline const std::string kRefreshText = "🔄 Refresh Analysis";
inline const std::string kClearText = "🗑️ Clear Results";
inline const std::string kCloseHandlesText = "🔓 Close Handles";
inline const std::string kInspectText = "🛡️ Inspect as Administrator";

inline const std::string kErrorTitle = "Quorvel Error";
inline const std::string kInfoTitle = "Quorvel Info";
inline const std::string kSuccessTitle = "Quorvel Success";
inline const std::string kWarningTitle = "Quorvel Warning";
inline const std::string kFatalTitle = "Quorvel Fatal Error";
inline const std::string kConfirmTitle = "Quorvel: Confirm Force Release";
inline const std::string kConfirmCloseTitle = "Quorvel: Confirm Close Handles";
inline const std::string kSelectFileTitle = "Quorvel: Select File to Analyze";
inline const std::string kSelectFolderTitle = "Quorvel: Select Folder to Analyze";

using report::kInvalidPathText;
inline const std::string kNotElevatedText = "Administrator rights were not granted, so nothing was inspected again.";
// The status while the system asks for administrator rights, and what is
// said when nobody answers that prompt in time.
inline const std::string kWaitingForAdminText = "Waiting for administrator rights…";
// The status while Force Release looks at the target's holders again before
// asking about them.
inline const std::string kCheckingHoldersText = "🔍 Checking the holders again...";
inline const std::string kNoWorkerText = "Could not start a background task. Close some programs and try again.";
inline const std::string kFatalPrefix = "Failed to start Quorvel application: ";

inline const std::vector<FileFilter> kFileFilters = {
    {"All Files", "*.*"},
    {"Documents", "*.doc;*.docx;*.pdf;*.txt"},
    {"Images", "*.jpg;*.jpeg;*.png;*.gif;*.bmp"},
    {"Videos", "*.mp4;*.avi;*.mkv;*.mov"},
};

}  // namespace quorvel::shell
