/*
 * Checks that the template engine escapes each inserted value according to where it lands in the
 * HTML: element text, attribute, URL or CSS. The flow is the same throughout: source goes into a
 * TemplateSet through add or ParseFiles, execute fills it from a map of names to strings, and the
 * resulting text or error is compared. Syntax mistakes have to surface when a template is added,
 * while missing values and missing templates surface at execution. The last test runs the real
 * mail templates with ordinary and then hostile settings.
 */
#include "platform/text/template.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace unit_platform_template {

namespace template_test {
using namespace vd;
using namespace vd::text;

// Builds a fresh set holding one template "t" and runs it with V as the sole value. Errors from
// add and from execute come back in the same form, so a caller can't tell at which of the two
// stages a source was refused.
std::expected<std::string, std::string> render(const std::string& source, const std::string& value) {
  TemplateSet set;
  if (auto ok = set.add("t", source); !ok) return std::unexpected(ok.error());
  return set.execute("t", {{"V", value}});
}

TEST(Template, EscapesByContext) {
  struct Case {
    std::string source, value, want;
  };
  const std::vector<Case> cases = {
      // element text
      {"<p>{{.V}}</p>", "<b>\"x\" & 'y'</b>", "<p>&lt;b&gt;&#34;x&#34; &amp; &#39;y&#39;&lt;/b&gt;</p>"},
      {"<title>{{.V}}</title>", "</title><script>", "<title>&lt;/title&gt;&lt;script&gt;</title>"},
      // attribute values
      {"<img alt=\"{{.V}}\">", "\" onerror=\"x", "<img alt=\"&#34; onerror=&#34;x\">"},
      {"<img alt='{{.V}}'>", "' onerror='x", "<img alt='&#39; onerror=&#39;x'>"},
      {"<img alt={{.V}}>", "a b>", "<img alt=a&#32;b&#62;>"},
      // URLs at the start of href/src: the scheme is checked
      {"<a href=\"{{.V}}\">", "javascript:alert(1)", "<a href=\"#ZgotmplZ\">"},
      {"<a HREF=\"{{.V}}\">", " JavaScript:alert(1)", "<a HREF=\"#ZgotmplZ\">"},
      {"<img src=\"{{.V}}\">", "data:text/html,<script>", "<img src=\"#ZgotmplZ\">"},
      {"<a href=\"{{.V}}\">", "https://x.lv/reset/ab?c=1&d=2", "<a href=\"https://x.lv/reset/ab?c=1&amp;d=2\">"},
      {"<a href=\"{{.V}}\">", "mailto:a@b.lv", "<a href=\"mailto:a@b.lv\">"},
      {"<a href=\"{{.V}}\">", "/a path/\"x\"", "<a href=\"/a%20path/%22x%22\">"},
      {"<a href={{.V}}>", "http://x.lv/a b", "<a href=http&#58;&#47;&#47;x&#46;lv&#47;a&#37;20b>"},
      // later in a URL: no scheme check, and a query part is encoded whole
      {"<a href=\"https://x.lv/{{.V}}\">", "javascript:x", "<a href=\"https://x.lv/javascript:x\">"},
      {"<a href=\"/s?q={{.V}}\">", "a&b=c d", "<a href=\"/s?q=a%26b%3Dc%20d\">"},
      // the tag reader is not fooled by '>' inside a quoted value
      {"<a title=\"x>y\" href=\"{{.V}}\">", "javascript:1", "<a title=\"x>y\" href=\"#ZgotmplZ\">"},
      {"<!-- <a href=\" --><p>{{.V}}</p>", "<", "<!-- <a href=\" --><p>&lt;</p>"},
      // CSS values
      {"<a style=\"color: {{.V}};\">", "#7E57C2", "<a style=\"color: #7E57C2;\">"},
      {"<a style=\"color: {{.V}};\">", "rgb(126, 87, 194)", "<a style=\"color: rgb(126, 87, 194);\">"},
      {"<a style=\"color: {{.V}};\">", "red; background: url(x)", "<a style=\"color: ZgotmplZ;\">"},
      {"<a style=\"color: {{.V}};\">", "expression(alert(1))", "<a style=\"color: ZgotmplZ;\">"},
      {"<a style=\"color: {{.V}};\">", "\"><script>", "<a style=\"color: ZgotmplZ;\">"},
      {"<style>a { color: {{.V}} }</style><p>{{.V}}</p>", "</style>",
       "<style>a { color: ZgotmplZ }</style><p>&lt;/style&gt;</p>"},
  };
  // A failed render ends the test, because the next line dereferences the result. A wrong text
  // just records a failure and the remaining rows still run.
  for (const auto& c : cases) {
    auto got = render(c.source, c.value);
    ASSERT_TRUE(got) << c.source << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.source << " with " << c.value;
  }
}

// The places tried are an attribute name, a tag name, an event handler, a script body and a
// comment. The value is a harmless "x", so the refusal has to come from the position and not from
// the content.
TEST(Template, RefusesValuesWhereNoEscapingIsSafe) {
  for (const std::string source : {"<a {{.V}}>", "<{{.V}}>", "<a onclick=\"f('{{.V}}')\">",
                                   "<script>var x = \"{{.V}}\";</script>", "<!-- {{.V}} -->"}) {
    auto got = render(source, "x");
    // The streamed message is evaluated only when the expectation fails, so *got is read only if a
    // result exists.
    EXPECT_FALSE(got) << source << " gave " << *got;
  }
}

TEST(Template, DefinesCallsTrimsAndComments) {
  TemplateSet set;
  // The trim marker after the comment removes the newline and the two spaces before "Hi", hence
  // "<p>Hi" in the result. "foot" is called here but defined by the next add, so add must accept
  // names it can't resolve yet; they are looked up at execution.
  ASSERT_TRUE(set.add("main", "<p>{{- /* greeting */ -}}\n  Hi {{.Name}}</p>{{template \"foot\" .}}"));
  ASSERT_TRUE(set.add("foot.html", "\n{{define \"foot\"}}<a href=\"{{.Link}}\">{{.Name}}</a>{{end}}\n"));
  auto got = set.execute("main", {{"Name", "A&B"}, {"Link", "vbscript:x"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "<p>Hi A&amp;B</p><a href=\"#ZgotmplZ\">A&amp;B</a>");
  EXPECT_TRUE(set.has("foot.html")) << "the text around the definitions is a template too";

  // A template called inside an attribute continues in that attribute's context.
  ASSERT_TRUE(set.add("attr", "{{define \"link\"}}{{.Link}}{{end}}<a href=\"{{template \"link\" .}}\">"));
  auto in_attr = set.execute("attr", {{"Link", "javascript:x"}});
  ASSERT_TRUE(in_attr) << in_attr.error();
  EXPECT_EQ(*in_attr, "<a href=\"#ZgotmplZ\">");
}

TEST(Template, Errors) {
  // In order: an unclosed action, an unsupported "if", an end without a start, a define without an
  // end, two words in one action, an unquoted template name, and a define nested in another.
  for (const std::string bad : {"{{.V", "{{if .V}}x{{end}}", "{{end}}", "{{define \"a\"}}x", "{{.V W}}",
                                "{{template a}}", "{{define \"a\"}}{{define \"b\"}}{{end}}{{end}}"}) {
    // A new set for each source keeps anything left behind by one failed add from influencing the
    // next.
    TemplateSet set;
    EXPECT_FALSE(set.add("t", bad)) << bad;
  }

  TemplateSet set;
  // Both faults pass add and show up at execution. The value comes first in the source, and the
  // error has to name it.
  ASSERT_TRUE(set.add("t", "{{.Missing}}{{template \"none\" .}}"));
  auto missing = set.execute("t", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("Missing"), std::string::npos) << missing.error();

  // "t" already fails at its missing value, so a second template is needed to reach the missing
  // call by itself.
  ASSERT_TRUE(set.add("u", "{{template \"none\" .}}"));
  EXPECT_FALSE(set.execute("u", {}));
  EXPECT_FALSE(set.execute("nothing", {}));

  // The self-call is valid syntax, so add accepts it. Execution has to limit the nesting itself,
  // otherwise this line would recurse until the stack ran out.
  ASSERT_TRUE(set.add("self", "{{define \"loop\"}}x{{template \"loop\" .}}{{end}}{{template \"loop\" .}}"));
  EXPECT_FALSE(set.execute("self", {})) << "endless recursion ends in an error";
}

TEST(Template, ShippedMailTemplates) {
  const std::filesystem::path dir = std::filesystem::path(VD_SOURCE_DIR) / "templates";
  // ParseFiles registers a template under its file name without the folder, which is the name
  // execute uses below.
  auto set = TemplateSet::ParseFiles({dir / "password_change.html", dir / "email_footer.html"});
  ASSERT_TRUE(set) << set.error();

  TemplateData data = {{"Logo", "https://vd.example.lv/api/settings/appearances/image/logo"},
                       {"Title", "Password reset"},
                       {"Text", "If you did not reset your password you can ignore this email!"},
                       {"ActionLink", "https://vd.example.lv/reset/0123456789abcdef0123456789abcdef01234567"},
                       {"CompanyName", "Verdane"},
                       {"ButtonColor", "#7E57C2"}};
  auto html = set->execute("password_change.html", data);
  ASSERT_TRUE(html) << html.error();
  // Looks for fragments instead of comparing the whole page, so unrelated markup can change
  // freely. The link and the logo address must come through unaltered in their attributes.
  for (const std::string& want :
       {std::string("<h1 style=\"margin: 0 0 16px 0; font-size: 22px; font-weight: bold;\">Password reset</h1>"),
        std::string("src=\"https://vd.example.lv/api/settings/appearances/image/logo\""),
        std::string("href=\"https://vd.example.lv/reset/0123456789abcdef0123456789abcdef01234567\""),
        std::string("background-color: #7E57C2;"), std::string("sistēmas Verdane."),
        std::string("If you did not reset your password you can ignore this email!")})
    EXPECT_NE(html->find(want), std::string::npos) << want;

  // Hostile settings cannot break out of their places.
  data["CompanyName"] = "<script>x</script>";
  // The value starts with a valid colour, yet the whole of it must be replaced, not just the part
  // after the semicolon.
  data["ButtonColor"] = "red; background: url(javascript:x)";
  // The mail uses this value twice, as a link target and as visible text. One render must
  // therefore give "#ZgotmplZ" in the href and the unchanged words between the tags.
  data["ActionLink"] = "javascript:alert(1)";
  auto hostile = set->execute("password_change.html", data);
  ASSERT_TRUE(hostile) << hostile.error();
  EXPECT_EQ(hostile->find("<script>"), std::string::npos);
  EXPECT_EQ(hostile->find("href=\"javascript:"), std::string::npos);
  EXPECT_NE(hostile->find("href=\"#ZgotmplZ\""), std::string::npos);
  EXPECT_NE(hostile->find(">javascript:alert(1)</a>"), std::string::npos) << "shown as text, harmless";
  EXPECT_NE(hostile->find("background-color: ZgotmplZ;"), std::string::npos);

  auto missing = TemplateSet::ParseFiles({dir / "no_such_file.html"});
  ASSERT_FALSE(missing);
  // rfind with position 0 can match only at the start, so this is a prefix test: the message has
  // to begin with "open ".
  EXPECT_EQ(missing.error().rfind("open ", 0), 0u) << missing.error();
}

}  // namespace template_test

}  // namespace unit_platform_template
