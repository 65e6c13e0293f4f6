// The page script of the plugin "corvenda-notify": the page's Notification class, the shell's
// way back into the page (window.__corvendaNotify) and navigator.setAppBadge/clearAppBadge,
// all carried by the commands notify_permission, notify_show, notify_close, notify_clear and
// notify_badge. Injected at document start into the top frame of every web view.
#pragma once

#include <string_view>

namespace corvenda {

inline constexpr std::string_view NOTIFY_PAGE_SCRIPT = R"JS((function () {
  'use strict';
  var bridge = window.__HALVANE__;
  if (!bridge || window.top !== window) return;
  // Taken now, before the page's own scripts run and can replace them.
  var invoke = bridge.invoke;
  var NativeMap = Map, NativeEvent = Event, NativeTarget = EventTarget;
  var setTimer = window.setTimeout.bind(window), setRepeat = window.setInterval.bind(window);
  var defineProperty = Object.defineProperty, freeze = Object.freeze;
  var floor = Math.floor, min = Math.min, now = Date.now, finite = Number.isFinite;
  var TOKEN = /^[A-Za-z0-9._:-]{1,100}$/;
  var MESSAGE = /^[0-9]{1,20}$/;
  var REMEMBERED_MAX = 100;
  var BADGE_MAX = 9999;

  var permission = 'default';
  // Shown notifications, oldest first: the ones close and click reach.
  var remembered = new NativeMap();
  // Notifications the shell has not answered yet. They join `remembered` only once shown, so
  // a burst of notifications that the shell refuses never pushes shown ones (and their clicks)
  // out. The page holds these objects anyway until their answers arrive.
  var pending = new NativeMap();
  var seq = 0;
  var lastTitle;                     // none until the first title was sent
  var own = false;                   // the page set the badge itself
  function ignore() {}

  function call(command, args) {
    try {
      return invoke(command, args);
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function query(request) {
    return call('notify_permission', { request: request }).then(function (value) {
      if (typeof value === 'string') permission = value;
      return permission;
    }, function () { return permission; });
  }
  // The page's own questions (focus, visibility, the timer, a refusal) share one call in
  // flight; one more follows it when others were asked meanwhile, so the answer is never
  // older than the last question. A burst of refusals thus costs two calls, not thousands.
  var asking = null, askAgain = false;
  function ask(request) {
    if (request) return query(true);
    if (asking) {
      askAgain = true;
      return asking;
    }
    asking = query(false).then(function (value) {
      asking = null;
      if (askAgain) {
        askAgain = false;
        ask(false);
      }
      return value;
    });
    return asking;
  }

  function text(value) { return value === undefined || value === null ? '' : String(value); }

  function messageOf(data) {
    var message = text(data === undefined || data === null ? undefined : data.message);
    return MESSAGE.test(message) ? message : null;
  }

  function nextId(tag) {
    var n = seq.toString(36);
    seq += 1;
    if (tag !== '' && TOKEN.test(tag + '.' + n)) return tag + '.' + n;
    return 'n-' + now().toString(36) + '-' + n;
  }

  function fire(target, type) { target.dispatchEvent(new NativeEvent(type)); }
  function fireLater(target, type) { setTimer(function () { fire(target, type); }, 0); }

  function remember(notification) {
    remembered.delete(notification.id);
    remembered.set(notification.id, notification);
    while (remembered.size > REMEMBERED_MAX) remembered.delete(remembered.keys().next().value);
  }
  function isPending(notification) { return pending.get(notification.id) === notification; }

  function readOnly(target, name, value) {
    defineProperty(target, name, { value: value, enumerable: true });
  }

  class Notification extends NativeTarget {
    constructor(title, options) {
      super();
      if (options === undefined || options === null) options = {};
      var tag = text(options.tag);
      readOnly(this, 'title', String(title));
      readOnly(this, 'body', text(options.body));
      readOnly(this, 'tag', tag);
      readOnly(this, 'silent', Boolean(options.silent));
      readOnly(this, 'message', messageOf(options.data));
      readOnly(this, 'id', nextId(tag));
      this.onclick = null;
      this.onshow = null;
      this.onclose = null;
      this.onerror = null;
      if (permission !== 'granted') {
        fireLater(this, 'error');
        return;
      }
      var self = this;
      pending.set(self.id, self);
      call('notify_show', { id: self.id, title: self.title, body: self.body,
                            tag: tag === '' ? null : tag, silent: self.silent,
                            message: self.message })
        .then(function () {
          if (isPending(self)) {
            pending.delete(self.id);
            remember(self);
          } else {
            // Closed or cleared while the shell was showing it: take it off the desktop. It
            // was shown all the same, and the page hears so.
            call('notify_close', { id: self.id }).then(ignore, ignore);
          }
          fire(self, 'show');
        }, function () {
          if (isPending(self)) pending.delete(self.id);
          fire(self, 'error');
          ask(false);
        });
    }

    close() {
      if (remembered.get(this.id) === this) {
        remembered.delete(this.id);
        call('notify_close', { id: this.id }).then(ignore, ignore);
      } else if (isPending(this)) {
        pending.delete(this.id);  // notify_close follows the shell's answer
      } else {
        return;
      }
      fireLater(this, 'close');
    }

    dispatchEvent(event) {
      var handler = this['on' + event.type];
      if (typeof handler === 'function') {
        try {
          handler.call(this, event);
        } catch (e) {
          // Reported like an event handler's error, and the listeners still run.
          setTimer(function () { throw e; }, 0);
        }
      }
      return super.dispatchEvent(event);
    }

    static get permission() { return permission; }

    static requestPermission(done) {
      var answer = ask(true);
      if (typeof done === 'function') answer.then(function (value) { done(value); });
      return answer;
    }
  }

  defineProperty(window, 'Notification', { value: Notification, writable: true,
                                            configurable: true, enumerable: false });

  function click(id) {
    var notification = remembered.get(id) || pending.get(id);
    if (notification) fire(notification, 'click');
  }
  function forgetTag(map, t) {
    map.forEach(function (notification, id) { if (notification.tag === t) map.delete(id); });
  }
  function closeTag(tag) {
    var t = String(tag);
    if (!TOKEN.test(t)) return;
    forgetTag(remembered, t);
    forgetTag(pending, t);
    call('notify_clear', { tag: t }).then(ignore, ignore);
  }
  function clear() {
    remembered.clear();
    pending.clear();
    call('notify_clear', { tag: null }).then(ignore, ignore);
  }
  defineProperty(window, '__corvendaNotify', {
    value: freeze({ click: function (id) { click(id); },
                    closeTag: function (tag) { closeTag(tag); },
                    clear: function () { clear(); } }) });

  ask(false);
  window.addEventListener('focus', function () { ask(false); });
  window.addEventListener('visibilitychange', function () { ask(false); });
  setRepeat(function () { if (document.visibilityState === 'hidden') ask(false); }, 60000);

  function sync() {
    if (own) return;
    var title = document.title;
    if (title === lastTitle) return;
    lastTitle = title;
    call('notify_badge', { title: title }).then(ignore, ignore);
  }
  document.addEventListener('DOMContentLoaded', function () {
    sync();
    if (document.head)
      new MutationObserver(sync).observe(document.head,
                                         { childList: true, characterData: true, subtree: true });
  });

  function badge(count) {
    own = true;
    var n = count === undefined ? 0 : floor(Number(count));
    // A finite count past the shell's integer range is still just "many": send the cap.
    var sent = finite(n) && n > 0 ? min(n, BADGE_MAX) : 0;
    return call('notify_badge', { count: sent }).then(ignore, ignore);
  }
  defineProperty(navigator, 'setAppBadge', { value: function setAppBadge(count) {
    return badge(count);
  }, writable: true, configurable: true });
  defineProperty(navigator, 'clearAppBadge', { value: function clearAppBadge() {
    return badge(0);
  }, writable: true, configurable: true });
})();
)JS";

}  // namespace corvenda
