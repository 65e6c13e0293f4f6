/*
 * Tests how a mimeapps list text is read and rewritten for the corvenda URL scheme. SchemeHandler
 * runs each table case through scheme_handler_in_mimeapps and compares the handler it finds in a
 * Default Applications section. Rewrite passes each case through rewrite_mimeapps, compares the
 * exact output text and then reads that output back. Every rewritten text must therefore both
 * match byte for byte and name the new desktop entry as the scheme's handler.
 */
#include "linux_desktop/mimeapps.h"

#include <gtest/gtest.h>

namespace corvenda {
namespace {

// Rules the table pins down: the header is trimmed but must otherwise match exactly, and the key
// is trimmed (Unicode blanks too) and must be followed directly by '='. The first non-empty item
// of the ';' list wins. A key line with no item ends the search with no handler instead of trying
// later lines. A later repeat of the header opens a section that counts again.
TEST(MimeappsTest, SchemeHandler) {
  struct Case {
    const char* name;
    std::string text;
    // std::nullopt expects that no handler is found.
    std::optional<std::string> handler;
  };
  const Case cases[] = {
      {"empty file", "", std::nullopt},
      {"plain", "[Default Applications]\nx-scheme-handler/corvenda=a.desktop\n", "a.desktop"},
      {"blanks and a list",
       "[Default Applications]\n  x-scheme-handler/corvenda = other.desktop;app.desktop\n",
       "other.desktop"},
      {"carriage returns", "[Default Applications]\r\nx-scheme-handler/corvenda=a.desktop;\r\n",
       "a.desktop"},
      {"no line feed at the end", "[Default Applications]\nx-scheme-handler/corvenda=a.desktop",
       "a.desktop"},
      {"empty items first", "[Default Applications]\nx-scheme-handler/corvenda=; ;b.desktop\n",
       "b.desktop"},
      {"no item stops the search",
       "[Default "
       "Applications]\nx-scheme-handler/corvenda=;;\nx-scheme-handler/corvenda=b.desktop\n",
       std::nullopt},
      {"other section", "[Added Associations]\nx-scheme-handler/corvenda=a.desktop\n",
       std::nullopt},
      {"section left",
       "[Default Applications]\n[Added Associations]\nx-scheme-handler/corvenda=a.desktop\n",
       std::nullopt},
      {"longer key and key without =",
       "[Default Applications]\nx-scheme-handler/corvenda-x=a.desktop\n"
       "x-scheme-handler/corvenda\nx-scheme-handler/corvenda:b\nx-scheme-handler/corvenda=c\n",
       "c"},
      {"header with blanks around it", "  [Default Applications] \nx-scheme-handler/corvenda=a\n",
       "a"},
      {"header must match exactly", "[Default Applications ]\nx-scheme-handler/corvenda=a\n",
       std::nullopt},
      {"unicode blanks trimmed",
       "[Default Applications]\n\u00a0x-scheme-handler/corvenda\u2003=\u3000a.desktop\u00a0\n",
       "a.desktop"},
      {"second section counts too",
       "[Default Applications]\nx=y\n[Other]\n[Default Applications]\n"
       "x-scheme-handler/corvenda=z\n",
       "z"},
  };
  // The case name goes into the failure message, so a failing row of the table can be told apart.
  for (const Case& c : cases) EXPECT_EQ(scheme_handler_in_mimeapps(c.text), c.handler) << c.name;
}

// The rules shown here: the new key line goes right after the first Default Applications header,
// and every scheme key line in any such section is dropped. Carriage returns are removed. Without
// a section, one is appended; a blank line is put before it unless the text already ends in a
// blank line, and a missing final line feed is added first.
TEST(MimeappsTest, Rewrite) {
  // The exact key line that every rewritten text must contain.
  const std::string key = "x-scheme-handler/corvenda=app.corvenda.messenger.desktop";
  struct Case {
    const char* name;
    std::string text, rewritten;
  };
  const Case cases[] = {
      {"missing file", "", "[Default Applications]\n" + key + "\n"},
      {"key replaced right after the header",
       "[Default Applications]\ntext/html=b.desktop\n"
       "x-scheme-handler/corvenda = other.desktop;app.desktop\n",
       "[Default Applications]\n" + key + "\ntext/html=b.desktop\n"},
      {"every key line of the scheme in such a section dropped",
       "[Default Applications]\nx-scheme-handler/corvenda=;;\n[Default Applications]\n"
       "x-scheme-handler/corvenda=c\n",
       "[Default Applications]\n" + key + "\n[Default Applications]\n"},
      {"other sections, comments, longer keys and blank lines kept",
       "# mine\n\n[Added Associations]\nx-scheme-handler/corvenda=a;\n\n[Default Applications]\n"
       "x-scheme-handler/corvenda-x=k\n  x-scheme-handler/corvenda\n",
       "# mine\n\n[Added Associations]\nx-scheme-handler/corvenda=a;\n\n[Default Applications]\n" +
           key + "\nx-scheme-handler/corvenda-x=k\n  x-scheme-handler/corvenda\n"},
      {"carriage returns dropped", "[Default Applications]\r\ntext/html=b.desktop\r\n",
       "[Default Applications]\n" + key + "\ntext/html=b.desktop\n"},
      {"no section, no line feed at the end", "[Added Associations]\ntext/html=b.desktop",
       "[Added Associations]\ntext/html=b.desktop\n\n[Default Applications]\n" + key + "\n"},
      {"no section, ending in a blank line", "[Added Associations]\na=b\n  \n",
       "[Added Associations]\na=b\n  \n[Default Applications]\n" + key + "\n"},
  };
  for (const Case& c : cases) {
    std::string rewritten = rewrite_mimeapps(c.text, "app.corvenda.messenger.desktop");
    EXPECT_EQ(rewritten, c.rewritten) << c.name;
    // Reading the result back checks that the rewrite holds; for example, if the old
    // "other.desktop" line were left in place, the reader would still find the wrong handler.
    EXPECT_EQ(scheme_handler_in_mimeapps(rewritten), "app.corvenda.messenger.desktop") << c.name;
  }
}

}  // namespace
}  // namespace corvenda
