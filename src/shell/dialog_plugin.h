// The message-dialog component's page side: its page script hands the page's `alert` and
// `confirm` to the component's commands over the bridge instead of the engine's own dialogs.
#pragma once

#include "shell/app.h"

namespace halvane {

// "plugin:dialog|message" for `alert` (which returns at once) and "plugin:dialog|confirm" for
// `confirm` (which returns the call's promise). The access rules decide whether a page may
// show them at all.
Plugin message_dialog_plugin();

}  // namespace halvane
