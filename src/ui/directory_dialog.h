#pragma once
// The game directory dialog: the player decides where the game client is to be downloaded,
// either a default directory made of a base path and the application identifier, or a folder
// picked with the system's folder browser. Its only effect is the process-wide game directory.
// UI thread only.

#include <cstdint>
#include <functional>
#include <string>

#include "core/shared_state.h"
#include "platform/shell_services.h"
#include "ui/controls.h"

namespace ui {

inline constexpr char kSelPathCaption[] = "游戏目录选择";
inline constexpr char kSelPathDefault[] = "直接启动游戏";
inline constexpr char kSelPathBrowse[] = "自定义游戏目录";
inline constexpr char kSelPathBrowseTitle[] = "请选择下载客户端的目录";

class TFrmSelPath : public TuCustomForm {
 public:
  // appid answers the configuration record's application identifier when asked.
  TFrmSelPath(core::SharedState& state, platform::FolderBrowser& browser,
              std::function<std::int32_t()> appid);

  TButton& btndefault;
  TButton& btnselpath;
  TControl& lbpath;

  // Base directory of the default choice; empty unless a caller sets it.
  std::string FDefaultPath;
  // The native window the folder browser is modal to (the dialog's own); null when unknown.
  std::function<void*()> OwnerWindow;

  // Both set the game directory with its trailing delimiter, which the rest of the launcher
  // expects of it, and close the dialog; a cancelled browser leaves directory and dialog alone.
  void btndefaultClick();
  void btnselpathClick();

 private:
  void choose(std::string directory);

  core::SharedState& m_state;
  platform::FolderBrowser& m_browser;
  std::function<std::int32_t()> m_appid;
};

}  // namespace ui
