#include "shell/dialog_plugin.h"

namespace halvane {
namespace {

constexpr const char* DIALOG_PAGE_SCRIPT = R"JS((function () {
  'use strict';
  var bridge = window.__HALVANE__;
  if (!bridge) return;
  function text(message) { return message === undefined ? '' : String(message); }
  window.alert = function (message) {
    bridge.invoke('plugin:dialog|message', { message: text(message) }).catch(function () {});
  };
  window.confirm = function (message) {
    return bridge.invoke('plugin:dialog|confirm', { message: text(message) });
  };
})();
)JS";

}  // namespace

Plugin message_dialog_plugin() {
  Plugin plugin;
  plugin.name = "dialog";
  plugin.page_script = PageScript{DIALOG_PAGE_SCRIPT, true};
  return plugin;
}

}  // namespace halvane
