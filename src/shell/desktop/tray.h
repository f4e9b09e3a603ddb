// The tray icon: a StatusNotifier item whose menu shows a TrayMenu and reports the chosen item.
//
// The indicator library (libayatana-appindicator3, else libappindicator3) is loaded at run time;
// without it there is no tray. Everything here runs on the GTK main thread only (asserted); GTK must
// be initialised first.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/tray_menu.h"

namespace quorvex {

class TrayIcon {
 public:
  using ItemHandler = std::function<void(const std::string& item_id)>;

  // Builds an active icon with an empty menu. `icon_path` is a PNG file, read by the desktop's tray
  // host (so it must stay in place while the icon lives). The item offers no activate action of its
  // own, so hosts open the menu on a left click too. Answers nullptr (and logs why) when the
  // indicator library cannot be loaded, the icon is not a readable image or the indicator cannot
  // be built.
  // `on_item` receives the id of a chosen item. It is called from the main loop after the menu's
  // own signal handling has finished, never from inside it, so it may call set_menu; it is not
  // called after the icon is destroyed.
  static std::unique_ptr<TrayIcon> create(std::string id, const std::string& icon_path, ItemHandler on_item);

  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Replaces the menu with a new one built from `menu`: a check item for each checkable entry, set
  // to its `checked` state without reporting it as chosen; every item enabled, no accelerators.
  // Answers false and keeps the previous menu when an item or the menu cannot be built (an empty
  // id or a label that is not UTF-8 counts as such).
  bool set_menu(const TrayMenu& menu);

  const std::string& id() const;

 private:
  struct Impl;
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvex
