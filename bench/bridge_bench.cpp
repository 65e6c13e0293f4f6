// Round trips per second of `ping` from a page through the command bridge (the page
// extension's port and WebKit's user messages), against the same page's round trips through a
// bare WebKit script message handler with reply that only echoes: WebKit's own way from a page
// to the UI process and back, with nothing of the shell's on it. Then the peak memory of the UI
// process under a runaway page's burst of large calls.
//
//   bridge_bench [ROUND_TRIPS]      (needs a display; bench/bridge makes one)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/app_context.h"
#include "lib/command_bridge.h"
#include "shell/app.h"
#include "shell/gobject.h"
#include "shell/window.h"

namespace {

constexpr const char* ORIGIN = "http://bench.invalid/";

// The bare handler: answers "pong:" + the message at once.
gboolean bare_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) noexcept {
  halvane::GCharPtr text(jsc_value_to_string(value));
  const std::string answer = "pong:" + std::string(text ? text.get() : "");
  auto out = halvane::Ref<JSCValue>::adopt(
      jsc_value_new_string(jsc_value_get_context(value), answer.c_str()));
  webkit_script_message_reply_return_value(reply, out.get());
  return TRUE;
}

struct Eval {
  bool done = false;
  nlohmann::json result;
};

void eval_done(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  auto* eval = static_cast<Eval*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value) {
    halvane::GCharPtr json(jsc_value_to_json(value, 0));
    eval->result = nlohmann::json::parse(json ? json.get() : "null", nullptr, false);
    g_object_unref(value);
  } else {
    eval->result = {{"error", error ? error->message : "failed"}};
    if (error) g_error_free(error);
  }
  eval->done = true;
}

nlohmann::json run_in_page(WebKitWebView* view, const std::string& body, int round_trips) {
  Eval eval;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "n", g_variant_new_int32(round_trips));
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1,
                                                 g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, eval_done, &eval);
  while (!eval.done) g_main_context_iteration(nullptr, TRUE);
  return eval.result;
}

// The two loops take turns in rounds, so that a moment of load elsewhere on the machine
// weighs on both alike; the ratio reported is the median of the rounds' ratios.
constexpr int ROUNDS = 100;

constexpr const char* LOOPS = R"JS(
  async function timed(count, call) {
    const start = performance.now();
    for (let i = 0; i < count; ++i) await call('n' + i);
    return performance.now() - start;
  }
  const bridge = nonce => window.__HALVANE__.invoke('ping', { nonce });
  const bare = nonce => window.webkit.messageHandlers.bare.postMessage(nonce);
  if (await bridge('check') !== 'pong:check' || await bare('check') !== 'pong:check')
    throw new Error('a handler gave the wrong answer');
  const warm = Math.min(n, 500);
  await timed(warm, bridge);
  await timed(warm, bare);
  const per = Math.ceil(n / rounds), bridgeMs = [], bareMs = [];
  for (let r = 0; r < rounds; ++r) {
    bridgeMs.push(await timed(per, bridge));
    bareMs.push(await timed(per, bare));
  }
  return { per, bridge: bridgeMs, bare: bareMs };
)JS";

// A runaway page's burst: 1000 calls of nearly 4 MiB each, started at once. A page has at most
// 64 MiB of calls under way; the rest are refused before they are sent.
constexpr const char* BURST = R"JS(
  const pad = 'x'.repeat(4 * 1024 * 1024 - 256);
  const calls = [];
  for (let i = 0; i < 1000; i++)
    calls.push(window.__HALVANE__.invoke('download_reveal', { id: String(i), pad })
      .then(() => true, () => false));
  const answered = (await Promise.all(calls)).filter(Boolean).length;
  return { answered, refused: 1000 - answered };
)JS";

// The process's peak resident memory in KiB, after the kernel was told to start it anew from
// what the process holds now (reset true).
long peak_kib(bool reset) {
  if (reset)
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
  long kib = -1;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(f);
  }
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  const int round_trips = argc > 1 ? std::atoi(argv[1]) : 20000;
  if (round_trips <= 0) {
    std::fprintf(stderr, "usage: bridge_bench [ROUND_TRIPS]\n");
    return 2;
  }

  halvane::ApplicationContext context = corvenda::build_application_context({});
  context.config.frontend_url = ORIGIN;
  context.config.gtk_application_id = false;
  halvane::Builder builder;
  builder.command_handler = corvenda::page_command_handler(context);
  auto app = halvane::App::build(std::move(builder), std::move(context));
  if (!app) {
    std::fprintf(stderr, "bridge_bench: %s\n", app.error().c_str());
    return 1;
  }
  halvane::WindowSettings settings;
  settings.label = "main";
  settings.url = "";
  auto window = app.value()->build_window(halvane::WindowBuilder::from_config(settings));
  if (!window) {
    std::fprintf(stderr, "bridge_bench: %s\n", window.error().c_str());
    return 1;
  }
  WebKitWebView* view = window.value()->webview();
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(bare_cb),
                   nullptr);
  // The page's URL is the front end's, so the program's commands answer it.
  webkit_web_view_load_html(view, "<!doctype html><title>bench</title>", ORIGIN);
  while (run_in_page(
             view, "return document.readyState === 'complete' && window.__HALVANE__ !== undefined;",
             0) != true)
    g_main_context_iteration(nullptr, FALSE);

  nlohmann::json times = run_in_page(
      view, std::string("const rounds = ") + std::to_string(ROUNDS) + ";" + LOOPS, round_trips);
  if (!times.contains("bridge") || !times.contains("bare")) {
    std::fprintf(stderr, "bridge_bench: %s\n", times.dump().c_str());
    return 1;
  }
  const double per = times["per"].get<double>();
  double bridge_ms = 0, bare_ms = 0;
  std::vector<double> ratios;
  for (int r = 0; r < ROUNDS; ++r) {
    const double bridge = times["bridge"][r].get<double>(), bare = times["bare"][r].get<double>();
    bridge_ms += bridge;
    bare_ms += bare;
    ratios.push_back(bare / bridge);  // rate over rate
  }
  std::sort(ratios.begin(), ratios.end());
  const double median = (ratios[ROUNDS / 2 - 1] + ratios[ROUNDS / 2]) / 2;
  std::printf("round trips: %.0f each, in %d rounds taking turns\n", per * ROUNDS, ROUNDS);
  std::printf("ping through the command bridge: %.0f round trips/s\n",
              per * ROUNDS / (bridge_ms / 1000));
  std::printf("bare script message handler:     %.0f round trips/s\n",
              per * ROUNDS / (bare_ms / 1000));
  std::printf(
      "bridge / bare: %.2f overall, %.2f median of the rounds (lowest %.2f, highest %.2f)\n",
      bare_ms / bridge_ms, median, ratios.front(), ratios.back());

  const long before = peak_kib(true);
  nlohmann::json burst = run_in_page(view, BURST, 0);
  const long rise = peak_kib(false) - before;
  if (burst.contains("answered"))
    std::printf(
        "burst of 1000 calls of 4 MiB: %d answered, %d refused; peak of this process "
        "+%.1f MiB\n",
        burst["answered"].get<int>(), burst["refused"].get<int>(), rise / 1024.0);
  else
    std::fprintf(stderr, "bridge_bench: burst: %s\n", burst.dump().c_str());
  std::fflush(stdout);
  std::_Exit(0);  // the web processes end with this one
}
