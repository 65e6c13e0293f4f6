// What the page extension adds to every frame must not outlive the frame's documents.
#include <gtest/gtest.h>

#include "gui_support.h"
#include "shell/window.h"

namespace halvane::test {
namespace {

TEST(PageExtensionTest, FramesThatGoAreCollected) {
  auto main = open_page("main", FixtureServer::get().page("127.0.0.1", "<title>t</title>"));
  ASSERT_TRUE(main);
  // Each frame's document keeps an object of its own; the page keeps only weak references.
  constexpr int FRAMES = 20;
  ASSERT_EQ(eval_page(*main,
                      "window.gone = [];"
                      "for (let i = 0; i < args.frames; i++) {"
                      "  const f = document.createElement('iframe');"
                      "  f.srcdoc = '<script>window.payload = {frame: true};<\\/script>';"
                      "  const loaded = new Promise(resolve => { f.onload = resolve; });"
                      "  document.body.appendChild(f);"
                      "  await loaded;"
                      "  gone.push(new WeakRef(f.contentWindow.payload));"
                      "  f.remove();"
                      "}"
                      "return gone.length;",
                      {{"frames", FRAMES}}),
            FRAMES);
  // Garbage makes the collector run; the collector is conservative, so a few may stay.
  int collected = 0;
  EXPECT_TRUE(run_until(
      [&] {
        collected = eval_page(*main,
                              "let junk = [];"
                              "for (let i = 0; i < 200; i++) junk.push(new Array(10000).fill(i));"
                              "junk = null;"
                              "return gone.filter(r => r.deref() === undefined).length;")
                        .get<int>();
        return collected >= FRAMES / 2;
      },
      std::chrono::seconds(30)))
      << collected << " of " << FRAMES << " removed frames' documents collected";
}

}  // namespace
}  // namespace halvane::test
