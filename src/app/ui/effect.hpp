// UiEffect: what the reducer asks of the window program, one variant per kind 0..10; the
// effect runner turns each into a toolkit task, in order.
#pragma once

#include <string>
#include <variant>

#include "app/command.hpp"
#include "app/ui/message.hpp"

namespace zanur::ui {

namespace effect {

struct App { app::AppCommand command; };     // 0: hand the command to the application object
struct WriteClipboard { std::string text; };  // 1: an empty text empties the clipboard
struct DragWindow {};                         // 2
struct MinimizeWindow {};                     // 3
struct CloseWindow {};                        // 4
struct FocusWindow {};                        // 5: restore a minimised window; the keyboard stays where it is
struct SetupService {};                       // 6
struct ExitApp {};                            // 7
struct InstallUpdate { UpdateOffer offer; };  // 8
struct CancelUpdateDownload {};               // 9
struct RestartAfterUpdate {};                 // 10

}  // namespace effect

// The variant index is the effect's kind.
using UiEffect = std::variant<effect::App, effect::WriteClipboard, effect::DragWindow, effect::MinimizeWindow,
                              effect::CloseWindow, effect::FocusWindow, effect::SetupService, effect::ExitApp,
                              effect::InstallUpdate, effect::CancelUpdateDownload, effect::RestartAfterUpdate>;

}  // namespace zanur::ui
